#include "framework/CQvFwUpdMutex.h"

#include "framework/SyncFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// A folder fit to hold the lock: a real folder (no link) of this user that
// nobody else may write to, so nobody else can plant or replace the file.
bool IsPrivateFolder(const std::filesystem::path& folder)
{
    struct stat st{};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates the folder (only this user may write to it) when missing.
std::filesystem::path MadePrivate(const std::filesystem::path& folder)
{
    (void)::mkdir(folder.c_str(), 0755);
    return folder;
}

// Where the lock may live, in order: $QV_RUNTIME_DIR (tests and packagers),
// then for root a folder of its own in /run (root's copies exclude each
// other whatever their environment, and only root can create the file);
// for anyone else $XDG_RUNTIME_DIR, else a folder of the user's own in /tmp.
std::vector<std::filesystem::path> LockFolders()
{
    std::vector<std::filesystem::path> folders;
    if (const char* dir = std::getenv("QV_RUNTIME_DIR"); dir != nullptr && *dir != '\0')
        folders.emplace_back(dir);
    const uid_t euid = ::geteuid();
    if (euid == 0) {
        folders.push_back(MadePrivate("/run/qv-fwupdater"));
    } else {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
            folders.emplace_back(runtime);
        folders.push_back(MadePrivate("/tmp/qv-fwupdater-" + std::to_string(euid)));
    }
    return folders;
}

// The lock file in the folder: created when missing, never through a link,
// never waiting on a FIFO someone put there; only a regular file of ours.
int OpenLockFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CQvFwUpdMutex::CQvFwUpdMutex(const std::string& name) : m_name(name.substr(0, kMaxNameChars))
{
    // The name becomes one file name, whatever it holds.
    std::string fileName = m_name;
    std::replace(fileName.begin(), fileName.end(), '/', '_');
    fileName += ".lock";

    for (const auto& folder : LockFolders()) {
        if (!IsPrivateFolder(folder))
            continue;
        const std::filesystem::path path = folder / fileName;
        if (const int fd = OpenLockFile(path); fd >= 0) {
            m_fd = fd;
            m_path = path;
            return;
        }
    }
}

CQvFwUpdMutex::~CQvFwUpdMutex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CQvFwUpdMutex::Lock()
{
    if (m_fd < 0) {
        errno = EBADF;
        ReportSyncFailure("CQvFwUpdMutex::Lock Failure");
        return false;
    }
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_owned = true;
        return true;
    }
    if (errno != EWOULDBLOCK)
        ReportSyncFailure("CQvFwUpdMutex::Lock Failure");
    return false;
}

bool CQvFwUpdMutex::Unlock()
{
    if (!m_owned) {
        errno = EPERM;
        ReportSyncFailure("CQvFwUpdMutex::Unlock Error");
        return false;
    }
    if (::flock(m_fd, LOCK_UN) != 0) {
        ReportSyncFailure("CQvFwUpdMutex::Unlock Error");
        return false;
    }
    m_owned = false;
    return true;
}
