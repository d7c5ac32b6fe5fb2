#include "framework/CQvFwUpdMutex.h"

#include "framework/SyncFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::filesystem::path> LockFolders()
{
    std::vector<std::filesystem::path> folders;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
        folders.emplace_back(runtime);
    folders.emplace_back("/run/lock");
    folders.emplace_back("/tmp");
    return folders;
}

} // namespace

CQvFwUpdMutex::CQvFwUpdMutex(const std::string& name) : m_name(name.substr(0, kMaxNameChars))
{
    // The name becomes one file name, whatever it holds.
    std::string fileName = m_name;
    std::replace(fileName.begin(), fileName.end(), '/', '_');
    fileName += ".lock";

    for (const auto& folder : LockFolders()) {
        const std::filesystem::path path = folder / fileName;
        // The folders are shared with other users: never follow a link
        // someone planted there. Read access is all flock needs, so a file
        // another user created still serves.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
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
