#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A folder fit to hold the lock: a real folder (no link) of this user that
// nobody else may write to, so nobody else can plant or replace the file.
bool IsPrivateFolder(const std::filesystem::path& folder)
{
    struct stat st {};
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
UniqueFd OpenLockFile(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat st {};
    if (fd.Get() >= 0 && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

} // namespace

bool InstanceLock::Open(const std::string& fileName)
{
    m_fd = UniqueFd();
    m_path.clear();
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    errno = ENOENT;
    for (const auto& folder : LockFolders()) {
        if (!IsPrivateFolder(folder))
            continue;
        const std::filesystem::path path = folder / fileName;
        if (UniqueFd fd = OpenLockFile(path); fd.Get() >= 0) {
            m_fd = std::move(fd);
            m_path = path;
            return true;
        }
    }
    return false;
}

InstanceLock::Outcome InstanceLock::TryLock()
{
    if (!IsOpen()) {
        errno = EBADF;
        return Outcome::Failed;
    }
    int rc;
    do {
        rc = ::flock(m_fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return Outcome::Taken;
    return errno == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Failed;
}

bool InstanceLock::Unlock()
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    return ::flock(m_fd.Get(), LOCK_UN) == 0;
}

} // namespace platform
