#include "platform/AtomicFileWriter.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Large files are handed to the disk while they are still arriving, so the
// flush in Commit does not have to write hundreds of megabytes at once.
constexpr uint64_t kWriteBackStep = 8u << 20;

std::atomic<unsigned> g_sequence{0};

} // namespace

AtomicFileWriter::~AtomicFileWriter()
{
    Discard();
}

bool AtomicFileWriter::Open(const std::filesystem::path& destination)
{
    Discard();
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty())
        folder = ".";
    m_name = destination.filename().string();
    if (m_name.empty() || m_name == "." || m_name == "..") {
        errno = EISDIR;
        return false;
    }
    m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        return false;

    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        m_tmpName = "." + m_name + ".part" + std::to_string(::getpid()) + "." + std::to_string(g_sequence++);
        m_fd = ::openat(m_dirFd, m_tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    const int saved = errno;
    ::close(m_dirFd);
    m_dirFd = -1;
    m_tmpName.clear();
    errno = saved;
    return false;
}

bool AtomicFileWriter::Write(const void* data, size_t size)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        m_written += static_cast<uint64_t>(n);
    }
    if (m_written - m_writeBackFrom >= kWriteBackStep)
        StartWriteBack();
    return true;
}

void AtomicFileWriter::StartWriteBack()
{
    // Only a hint to start writing; failures show up again at fdatasync.
    ::sync_file_range(m_fd, static_cast<off_t>(m_writeBackFrom), static_cast<off_t>(m_written - m_writeBackFrom),
                      SYNC_FILE_RANGE_WRITE);
    m_writeBackFrom = m_written;
}

bool AtomicFileWriter::Commit()
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    // Without the flush a power cut right after the rename could leave an
    // empty or half-written file under the final name.
    int error = 0;
    if (::fdatasync(m_fd) != 0)
        error = errno;
    if (::close(m_fd) != 0 && error == 0)
        error = errno;
    m_fd = -1;
    if (error == 0 && ::renameat(m_dirFd, m_tmpName.c_str(), m_dirFd, m_name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        Discard();
        errno = error;
        return false;
    }
    m_tmpName.clear();
    // The rename is durable only once the folder itself is on disk.
    ::fsync(m_dirFd);
    ::close(m_dirFd);
    m_dirFd = -1;
    return true;
}

void AtomicFileWriter::Discard()
{
    const int saved = errno;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_dirFd >= 0) {
        if (!m_tmpName.empty())
            ::unlinkat(m_dirFd, m_tmpName.c_str(), 0);
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    m_tmpName.clear();
    m_written = 0;
    m_writeBackFrom = 0;
    errno = saved;
}

} // namespace platform
