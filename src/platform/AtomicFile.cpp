#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    bool Close()
    {
        if (m_fd < 0)
            return true;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return false;

    const std::string name = path.filename().string();
    std::string tmpName;
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpName = "." + name + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd = ::openat(dir.Get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    Fd tmp(fd);

    bool ok = WriteAll(tmp.Get(), bytes) && ::fsync(tmp.Get()) == 0;
    ok = tmp.Close() && ok;
    ok = ok && ::renameat(dir.Get(), tmpName.c_str(), dir.Get(), name.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlinkat(dir.Get(), tmpName.c_str(), 0);
        errno = saved;
        return false;
    }
    // The rename is durable only once the folder itself is on disk.
    ::fsync(dir.Get());
    return true;
}

}  // namespace platform
