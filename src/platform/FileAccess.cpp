/*
 * Thin wrappers over POSIX path and descriptor calls that report failure through errno.
 * OpenRegularFile and OpenForWriting pass the new descriptor through Checked, which runs fstat on
 * the open descriptor rather than the path, so the check applies to the very file that was opened.
 * ReadSmallFile builds on OpenRegularFile and ReadSome. ReadSome, ReadSomeAt and WriteAll retry
 * when a signal interrupts the call.
 */
#include "platform/FileAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

FileFacts FactsFrom(const struct stat& st)
{
    FileFacts facts;
    facts.type = EntryTypeOfMode(st.st_mode);
    facts.owner = st.st_uid;
    // 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
    facts.permissions = st.st_mode & 07777;
    facts.size = static_cast<uint64_t>(st.st_size);
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    return facts;
}

// Hands the opened file back with its facts, or nothing when they cannot be
// had or the file is not the regular one the caller asked for.
UniqueFd Checked(UniqueFd file, bool regularOnly, FileFacts* facts)
{
    // A failed open is handed back unchanged, with errno as open left it.
    if (file.Get() < 0)
        return file;
    const std::optional<FileFacts> found = FactsOf(file);
    if (!found)
        return UniqueFd();
    if (regularOnly && found->type != EntryType::File) {
        errno = EINVAL;
        return UniqueFd();
    }
    if (facts != nullptr)
        *facts = *found;
    return file;
}

} // namespace

EntryType EntryTypeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryType::File;
    if (S_ISDIR(mode))
        return EntryType::Directory;
    if (S_ISLNK(mode))
        return EntryType::Link;
    return EntryType::Other;
}

std::optional<FileFacts> FactsOf(const std::filesystem::path& path, Links links)
{
    struct stat st {};
    // stat describes what a link at the end points to; lstat describes the link itself.
    const int rc = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return std::nullopt;
    return FactsFrom(st);
}

std::optional<FileFacts> FactsOf(const UniqueFd& file)
{
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        return std::nullopt;
    return FactsFrom(st);
}

UniqueFd OpenForReading(const std::filesystem::path& path)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

UniqueFd OpenRegularFile(const std::filesystem::path& path, OpenFor how, FileFacts* facts, Links links)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for its other end;
    // it is refused below like any other file that is not a regular one.
    int flags = O_CLOEXEC | O_NONBLOCK | (links == Links::DoNotFollow ? O_NOFOLLOW : 0);
    // A missing file is created as 0644 less the umask; O_APPEND moves each write to the current
    // end of the file.
    flags |= how == OpenFor::Appending ? O_WRONLY | O_CREAT | O_APPEND : O_RDONLY;
    return Checked(UniqueFd(::open(path.c_str(), flags, 0644)), true, facts);
}

UniqueFd OpenForWriting(const std::filesystem::path& path, FileFacts* facts)
{
    // There is no O_TRUNC, so existing bytes stay until Truncate. Checked is told not to insist on
    // a regular file, and a link at the end is followed.
    return Checked(UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)), false, facts);
}

bool Truncate(const UniqueFd& file)
{
    return ::ftruncate(file.Get(), 0) == 0;
}

ssize_t ReadSome(int fd, void* data, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        // Only EINTR is retried; counts and other errors go straight back to the caller.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t ReadSomeAt(int fd, void* data, size_t size, uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO; // nothing taken and no reason given: do not spin
            return false;
        }
        // After a partial write, the rest is written next: 10 bytes of which 4 were taken leave 6
        // to write from p + 4.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, uint64_t maxBytes)
{
    FileFacts facts;
    const UniqueFd file = OpenRegularFile(path, OpenFor::Reading, &facts);
    if (file.Get() < 0)
        return std::nullopt;
    // The size comes from fstat on the opened file and is checked before anything is allocated.
    if (facts.size > maxBytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    // Reads exactly the size seen at open: bytes added later are not read, and a file that shrank
    // reaches end of file early and gives EIO.
    std::string text(static_cast<size_t>(facts.size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ReadSome(file.Get(), text.data() + done, text.size() - done);
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // shorter than it was a moment ago
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    return text;
}

bool RemoveFileIfPresent(const std::filesystem::path& path)
{
    // A missing entry counts as already removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RemoveEmptyFolder(const std::filesystem::path& path)
{
    return ::rmdir(path.c_str()) == 0;
}

bool CreateFolder(const std::filesystem::path& path, mode_t mode)
{
    return ::mkdir(path.c_str(), mode) == 0;
}

bool CreateFolderPath(const std::string& path, std::string& failedAt, mode_t mode)
{
    // An absolute path is built up from "/", a relative one from "", so each level is made
    // relative to the working directory.
    std::string sofar = !path.empty() && path.front() == '/' ? "/" : "";
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        // Empty components from "//" or a trailing "/" are skipped: "/a//b/" makes "/a" and then
        // "/a/b".
        if (end > start) {
            if (!sofar.empty() && sofar.back() != '/')
                sofar += '/';
            sofar.append(path, start, end - start);
            // EEXIST counts as a level already present, so only a real failure stops the walk and
            // is reported in failedAt.
            if (::mkdir(sofar.c_str(), mode) != 0 && errno != EEXIST) {
                failedAt = sofar;
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

bool MayExecute(const std::filesystem::path& path)
{
    // access checks against the real user and group ids, not the effective ones.
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace platform
