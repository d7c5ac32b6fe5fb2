/*
 * Guards one entry against deletion for its lifetime, records the errno a delete should then fail
 * with, and undoes the protection in its destructor.
 */
#include "support/Undeletable.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

bool SetImmutable(const fs::path& entry, bool on)
{
    // O_NONBLOCK keeps the open from waiting when the entry is a FIFO or a device.
    const int fd = ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes; the other flags are written back as they were read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

Undeletable::Undeletable(fs::path entry) : m_entry(std::move(entry))
{
    if (::geteuid() != 0) {
        fs::permissions(m_entry.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        m_errno = EACCES;
        return;
    }
    // If the file system refuses the flag, m_errno stays 0 and the destructor leaves the entry
    // alone.
    if (SetImmutable(m_entry, true))
        m_errno = EPERM;
}

Undeletable::~Undeletable()
{
    if (m_errno == EACCES)
        fs::permissions(m_entry.parent_path(), fs::perms::owner_all);
    else if (m_errno == EPERM)
        (void)SetImmutable(m_entry, false);
}

} // namespace testing_support
