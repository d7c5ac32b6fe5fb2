/*
 * Wraps a DIR stream built over a descriptor opened with O_DIRECTORY, so that listing, removing,
 * creating and copying all go through the *at calls relative to that descriptor instead of
 * resolving a path again. Open and OpenChild first close any current stream and then pass the new
 * descriptor to Adopt, which turns it into the stream; Fd reads the descriptor back out of the
 * stream for the *at calls. Copies are written under a temporary name in the destination folder
 * and then renamed over the target name, so that name keeps either its old entry or the complete
 * new one.
 */
#include "platform/Directory.h"

#include "platform/FileAccess.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

DIR* AsDir(void* stream)
{
    return static_cast<DIR*>(stream);
}

// Entry names come from listings; a name with a "/" would reach past the
// folder the handle stands for.
bool IsPlainName(const std::string& name)
{
    // Sets EINVAL itself, so a refused name leaves errno set just as a failed system call would.
    if (name.empty() || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool CopyBytes(int in, int out)
{
    // Reads 64 KiB at a time; ReadSome retries on EINTR and WriteAll loops until the whole chunk
    // is written, so a short write loses no bytes.
    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = ReadSome(in, buf.data(), buf.size());
        // A count of 0 is the end of the file and means success; a negative count is a read error,
        // with errno left by read.
        if (n <= 0)
            return n == 0;
        if (!WriteAll(out, buf.data(), static_cast<size_t>(n)))
            return false;
    }
}

} // namespace

Directory::~Directory()
{
    Close();
}

// The moved-from object is left holding null, so its destructor closes nothing.
Directory::Directory(Directory&& other) noexcept : m_stream(std::exchange(other.m_stream, nullptr)) {}

Directory& Directory::operator=(Directory&& other) noexcept
{
    // Without this guard, self-assignment would close the stream and then take back null.
    if (this != &other) {
        Close();
        m_stream = std::exchange(other.m_stream, nullptr);
    }
    return *this;
}

void Directory::Close()
{
    // The stream owns the descriptor that fdopendir was given, so closedir closes that descriptor
    // as well.
    if (m_stream != nullptr)
        ::closedir(AsDir(m_stream));
    m_stream = nullptr;
}

int Directory::Fd() const
{
    // Returns -1 when closed, so the *at calls fail with EBADF instead of acting on the current
    // working directory.
    return m_stream != nullptr ? ::dirfd(AsDir(m_stream)) : -1;
}

bool Directory::Open(const std::string& path)
{
    Close();
    return Adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool Directory::OpenChild(const Directory& parent, const std::string& name)
{
    Close();
    if (!IsPlainName(name))
        return false;
    // O_NOFOLLOW makes a link at `name` fail instead of being followed; a closed parent gives -1
    // and fails here with EBADF.
    return Adopt(::openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool Directory::Adopt(int fd)
{
    if (fd < 0)
        return false;
    // On success fdopendir owns fd. On failure fd is still ours and is closed here, with errno
    // saved first because close may change it.
    m_stream = ::fdopendir(fd);
    if (m_stream == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    return true;
}

bool Directory::Next(DirectoryEntry& entry)
{
    if (m_stream == nullptr) {
        errno = EBADF;
        return false;
    }
    for (;;) {
        // Cleared so that a null from readdir at the end of the list leaves errno 0, which tells
        // the end apart from a read error.
        errno = 0;
        const dirent* d = ::readdir(AsDir(m_stream));
        if (d == nullptr)
            return false;
        // "." and ".." come through like any other name.
        entry.name = d->d_name;
        switch (d->d_type) {
        case DT_REG:
            entry.type = EntryType::File;
            return true;
        case DT_DIR:
            entry.type = EntryType::Directory;
            return true;
        case DT_LNK:
            entry.type = EntryType::Link;
            return true;
        // Leaves the switch and falls through to the fstatat below.
        case DT_UNKNOWN:
            break;
        default:
            entry.type = EntryType::Other;
            return true;
        }
        // Some file systems leave the type out of the listing.
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports a link as Link instead of giving its target's type.
        if (::fstatat(Fd(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.type = EntryTypeOfMode(st.st_mode);
            return true;
        }
        if (errno == ENOENT)
            continue; // gone since it was listed
        // Any other stat failure still reports the entry, as Other, so the listing can go on.
        entry.type = EntryType::Other;
        return true;
    }
}

bool Directory::RemoveFile(const std::string& name)
{
    return IsPlainName(name) && ::unlinkat(Fd(), name.c_str(), 0) == 0;
}

bool Directory::RemoveDirectory(const std::string& name)
{
    return IsPlainName(name) && ::unlinkat(Fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool Directory::CreateDirectory(const std::string& name, mode_t mode)
{
    return IsPlainName(name) && ::mkdirat(Fd(), name.c_str(), mode) == 0;
}

std::string Directory::TemporaryName()
{
    // The static atomic counter gives a distinct name for each call within the process across
    // threads; the pid keeps names from different processes apart.
    static std::atomic<unsigned> counter{0};
    // Short, so that it fits wherever the final name fits.
    return ".qvcopy." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

bool Directory::CopyFileFrom(const Directory& source, const std::string& name)
{
    if (!IsPlainName(name))
        return false;
    // O_NONBLOCK: a FIFO in the source must not hang us; it fails below.
    UniqueFd in(::openat(source.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.Get() < 0)
        return false;
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0)
        return false;
    // Only regular files are copied; a FIFO, which was opened without blocking, a device or a
    // socket is refused with EINVAL.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }

    std::string temporary;
    UniqueFd out;
    // O_EXCL never reuses an existing entry, and O_NOFOLLOW never writes through a link of that
    // name. On EEXIST another name is tried, up to 100 times; any other error stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = TemporaryName();
        out = UniqueFd(::openat(Fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() >= 0 || errno != EEXIST)
            break;
    }
    // If all 100 names were taken, errno is still EEXIST from the last attempt.
    if (out.Get() < 0)
        return false;

    const timespec times[2] = {st.st_atim, st.st_mtim};
    // Steps run in order and stop at the first failure, keeping its errno: copy the bytes, set the
    // permission bits (0777 drops the set-id and sticky bits), copy the times, fsync so the data
    // is on disk before it can be seen, close to catch a late error, then rename atomically over
    // `name`.
    const bool written = CopyBytes(in.Get(), out.Get()) && ::fchmod(out.Get(), st.st_mode & 0777) == 0 &&
                         ::futimens(out.Get(), times) == 0 && ::fsync(out.Get()) == 0 && out.Close() &&
                         ::renameat(Fd(), temporary.c_str(), Fd(), name.c_str()) == 0;
    if (!written) {
        // errno is saved because close and unlinkat may change it; removing the temporary keeps a
        // failed copy from leaving a stray entry.
        const int err = errno;
        out.Close();
        ::unlinkat(Fd(), temporary.c_str(), 0);
        errno = err;
    }
    return written;
}

bool Directory::CopyLinkFrom(const Directory& source, const std::string& name)
{
    if (!IsPlainName(name))
        return false;
    // readlinkat neither adds a terminator nor reports that it truncated, so a result that fills
    // the buffer is read again at twice the size. A 300-byte target fills 256 bytes, is read again
    // into 512, and 300 is kept.
    std::vector<char> target(256);
    for (;;) {
        const ssize_t n = ::readlinkat(source.Fd(), name.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    // symlinkat needs a NUL-terminated target.
    target.push_back('\0');

    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = TemporaryName();
        // EEXIST means the temporary name is taken, so the next name is tried.
        if (::symlinkat(target.data(), Fd(), temporary.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // rename atomically replaces a file or link named `name`; if a folder has that name, the
        // rename fails and the temporary link is removed.
        if (::renameat(Fd(), temporary.c_str(), Fd(), name.c_str()) == 0)
            return true;
        const int err = errno;
        ::unlinkat(Fd(), temporary.c_str(), 0);
        errno = err;
        return false;
    }
    // Reached only when all 100 temporary names were taken.
    errno = EEXIST;
    return false;
}

} // namespace platform
