// unzippkg ZIP DEST: unpacks an update module package into the folder DEST.
//
// The package comes from the network, so nothing in it is trusted. Entry
// names that are absolute or climb out of DEST are refused, and so are
// symbolic links, devices and encrypted entries; every entry's size and CRC
// must match its headers. The whole package is unpacked into a fresh work
// folder beside DEST (same file system, so moving is renaming) and only a
// package that unpacked completely is moved into place:
//   - DEST missing: the work folder becomes DEST in one rename;
//   - DEST a folder (a real one, not a link to one): the package is merged
//     into it, each file replacing the one of the same name by a rename,
//     files the package does not hold staying; a clash (a file where DEST
//     has a folder or a link) is found before anything moves.
// "\" separates folders in entry names as "/" does. A failed unpack removes
// the work folder and leaves DEST as it was; only an I/O error in the middle
// of a merge can leave some files replaced and others not. Files
// are not synced to disk: the caller copies them on, and a lost package is
// downloaded again.
//
// Exit code 0 on success, 1 when the package was not unpacked, 2 for a wrong
// call; the reason goes to stderr.
#include "EntryName.h"
#include "platform/UniqueFd.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using unzippkg::EntryPath;
using unzippkg::ParseEntryName;

namespace {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void FailWithErrno(const std::string& what)
{
    throw Failure(what + ": " + std::strerror(errno));
}

struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileClose {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

struct Entry {
    zip_uint64_t index = 0;
    std::string name;
    EntryPath path;
    zip_uint64_t size = 0;
    mode_t mode = 0644;
};

std::string ZipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Every entry is checked before anything is written, so a hostile package is
// refused as a whole.
std::vector<Entry> CheckEntries(zip_t* za, zip_uint64_t& totalBytes)
{
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0)
        throw Failure("cannot count the entries");
    std::vector<Entry> entries;
    totalBytes = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) != 0)
            throw Failure("entry " + std::to_string(i) + ": " + zip_strerror(za));
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            throw Failure("entry " + std::to_string(i) + ": no name or size");
        Entry entry;
        entry.index = i;
        entry.name = st.name;
        entry.size = st.size;
        std::string reason;
        if (!ParseEntryName(entry.name, entry.path, reason))
            throw Failure("entry \"" + entry.name + "\": " + reason);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw Failure("entry \"" + entry.name + "\": encrypted");

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0)
            throw Failure("entry \"" + entry.name + "\": " + zip_strerror(za));
        if (opsys == ZIP_OPSYS_UNIX) {
            const auto unixMode = static_cast<mode_t>(attributes >> 16);
            const mode_t type = unixMode & S_IFMT;
            if (type == S_IFLNK)
                throw Failure("entry \"" + entry.name + "\": symbolic link");
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                throw Failure("entry \"" + entry.name + "\": not a file or folder");
            if (type == S_IFDIR)
                entry.path.isFolder = true;
            // Only whether it may be run survives; the rest is ours to choose.
            if (unixMode & 0111)
                entry.mode = 0755;
        }
        if (entry.path.isFolder && entry.size != 0)
            throw Failure("entry \"" + entry.name + "\": a folder with data");
        if (totalBytes + entry.size < totalBytes)
            throw Failure("entry \"" + entry.name + "\": sizes overflow");
        totalBytes += entry.size;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Opens (creating it when asked) one folder level below `parent`, never
// following a link.
platform::UniqueFd OpenFolder(int parent, const std::string& name, bool create, const std::string& shownPath)
{
    if (create && ::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        FailWithErrno("cannot create folder " + shownPath);
    platform::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0)
        FailWithErrno("cannot open folder " + shownPath);
    return fd;
}

void WriteAll(int fd, const char* data, size_t size, const std::string& shownPath)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailWithErrno("cannot write " + shownPath);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void ExtractEntry(zip_t* za, const Entry& entry, int workFd, std::vector<char>& buffer)
{
    platform::UniqueFd folder(::dup(workFd));
    if (folder.Get() < 0)
        FailWithErrno("dup");
    const auto& levels = entry.path.components;
    const size_t folderLevels = entry.path.isFolder ? levels.size() : levels.size() - 1;
    std::string shown;
    for (size_t i = 0; i < folderLevels; ++i) {
        shown += levels[i] + "/";
        folder = OpenFolder(folder.Get(), levels[i], true, shown);
    }
    if (entry.path.isFolder)
        return;
    shown += levels.back();

    platform::UniqueFd out(::openat(folder.Get(), levels.back().c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
    if (out.Get() < 0)
        FailWithErrno("entry \"" + entry.name + "\": cannot create " + shown);
    std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(za, entry.index, 0));
    if (!in)
        throw Failure("entry \"" + entry.name + "\": " + zip_strerror(za));

    // A CRC error shows only at the last read, after all data was handed
    // over: the file counts only once the reads ended cleanly.
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0)
            throw Failure("entry \"" + entry.name + "\": " + zip_file_strerror(in.get()));
        if (n == 0)
            break;
        total += static_cast<zip_uint64_t>(n);
        if (total > entry.size)
            throw Failure("entry \"" + entry.name + "\": more data than its stated size");
        WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n), shown);
    }
    if (total != entry.size)
        throw Failure("entry \"" + entry.name + "\": less data than its stated size");
    const int closeError = zip_fclose(in.release());
    if (closeError != 0)
        throw Failure("entry \"" + entry.name + "\": " + ZipErrorText(closeError));
    if (!out.Close())
        FailWithErrno("cannot write " + shown);
}

std::vector<std::string> FolderNames(int folderFd)
{
    const int fd = ::dup(folderFd);
    if (fd < 0)
        FailWithErrno("dup");
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        FailWithErrno("cannot list the work folder");
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Walks the unpacked tree against DEST. With `move` false it only looks for
// clashes, so that the moving pass finds none.
void MergeInto(int fromFd, int toFd, const std::string& shown, bool move)
{
    for (const std::string& name : FolderNames(fromFd)) {
        const std::string path = shown + name;
        struct stat from {};
        struct stat to {};
        if (::fstatat(fromFd, name.c_str(), &from, AT_SYMLINK_NOFOLLOW) != 0)
            FailWithErrno("cannot look at " + path);
        if (::fstatat(toFd, name.c_str(), &to, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                FailWithErrno("cannot look at the destination's " + path);
            if (move && ::renameat(fromFd, name.c_str(), toFd, name.c_str()) != 0)
                FailWithErrno("cannot move " + path + " into the destination");
            continue;
        }
        if (S_ISDIR(from.st_mode) && S_ISDIR(to.st_mode)) {
            const platform::UniqueFd fromSub = OpenFolder(fromFd, name, false, path);
            const platform::UniqueFd toSub = OpenFolder(toFd, name, false, path);
            MergeInto(fromSub.Get(), toSub.Get(), path + "/", move);
        } else if (S_ISREG(from.st_mode) && S_ISREG(to.st_mode)) {
            if (move && ::renameat(fromFd, name.c_str(), toFd, name.c_str()) != 0)
                FailWithErrno("cannot replace " + path + " in the destination");
        } else {
            throw Failure("the destination's " + path + " is " +
                          (S_ISDIR(to.st_mode)   ? "a folder"
                           : S_ISLNK(to.st_mode) ? "a link"
                                                 : "not a regular file") +
                          " where the package has " + (S_ISDIR(from.st_mode) ? "a folder" : "a file"));
        }
    }
}

// The work folder goes away with everything in it unless it became DEST.
class WorkFolder {
public:
    explicit WorkFolder(const fs::path& destination)
    {
        std::string pattern =
            (destination.parent_path() / ("." + destination.filename().string() + ".unzippkg-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            FailWithErrno("cannot create a work folder beside " + destination.string());
        m_path = pattern;
        m_fd = platform::UniqueFd(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (m_fd.Get() < 0)
            FailWithErrno("cannot open the work folder");
    }
    ~WorkFolder()
    {
        if (!m_path.empty()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    int Descriptor() const { return m_fd.Get(); }
    const fs::path& Path() const { return m_path; }
    void Renamed() { m_path.clear(); }

private:
    fs::path m_path;
    platform::UniqueFd m_fd;
};

void Unpack(const std::string& zipPath, const std::string& destinationArg)
{
    std::string trimmed = destinationArg;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    fs::path destination(trimmed);
    if (destination.parent_path().empty())
        destination = fs::path(".") / destination;
    const std::string destName = destination.filename().string();
    if (destName.empty() || destName == "." || destName == ".." || trimmed == "/")
        throw Failure("the destination must name a folder: " + destinationArg);

    struct stat destStat {};
    const bool destExists = ::lstat(destination.c_str(), &destStat) == 0;
    if (!destExists && errno != ENOENT)
        FailWithErrno("cannot look at " + destination.string());
    if (destExists && !S_ISDIR(destStat.st_mode))
        throw Failure(destination.string() + " exists and is not a folder");

    int zipError = 0;
    std::unique_ptr<zip_t, ZipDiscard> za(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zipError));
    if (!za)
        throw Failure("cannot open the package: " + ZipErrorText(zipError));

    zip_uint64_t totalBytes = 0;
    const std::vector<Entry> entries = CheckEntries(za.get(), totalBytes);

    struct statvfs space {};
    if (::statvfs(destination.parent_path().c_str(), &space) == 0) {
        const zip_uint64_t freeBytes = static_cast<zip_uint64_t>(space.f_bavail) * space.f_frsize;
        if (totalBytes > freeBytes)
            throw Failure("the package needs " + std::to_string(totalBytes) + " bytes; " + std::to_string(freeBytes) +
                          " are free");
    }

    WorkFolder work(destination);
    std::vector<char> buffer(size_t{1} << 20);
    for (const Entry& entry : entries)
        ExtractEntry(za.get(), entry, work.Descriptor(), buffer);

    if (!destExists) {
        // mkdtemp made the folder private; DEST gets the usual permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(work.Descriptor(), 0777 & ~mask) != 0)
            FailWithErrno("cannot set the permissions of the work folder");
        if (::rename(work.Path().c_str(), destination.c_str()) != 0)
            FailWithErrno("cannot move the unpacked package to " + destination.string());
        work.Renamed();
        return;
    }
    const platform::UniqueFd destFd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (destFd.Get() < 0)
        FailWithErrno("cannot open " + destination.string());
    MergeInto(work.Descriptor(), destFd.Get(), "", false);
    MergeInto(work.Descriptor(), destFd.Get(), "", true);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: unzippkg ZIP DEST\nUnpacks the package ZIP into the folder DEST.\n");
        return 2;
    }
    try {
        Unpack(argv[1], argv[2]);
    } catch (const Failure& e) {
        std::fprintf(stderr, "unzippkg: %s: %s\n", argv[1], e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unzippkg: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
