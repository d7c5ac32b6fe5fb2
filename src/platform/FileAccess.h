// Files named by a path: what is there, opening them into a UniqueFd,
// reading and writing them whole, removing them, and making the folders on
// the way. Each call says what it refuses (links, FIFOs, anything but a
// regular file) so that a file planted where the program looks cannot steer
// what it reads or writes.
#pragma once

#include "platform/Directory.h" // EntryType
#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// What a path or an open file is.
struct FileFacts {
    EntryType type = EntryType::Other;
    uint32_t owner = 0;       // user id
    uint32_t permissions = 0; // the mode's permission bits, 07777
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool IsSameFileAs(const FileFacts& other) const { return device == other.device && inode == other.inode; }
    // Whether anyone but the owner may write to it.
    bool WritableByOthers() const { return (permissions & 022) != 0; }
};

// The entry type a file mode (st_mode) names.
[[nodiscard]] EntryType EntryTypeOfMode(mode_t mode);

// Whether a symbolic link at the end of a path is followed.
enum class Links { Follow, DoNotFollow };

// The facts of what the path names: with Links::Follow of what a link at its
// end points at, else of the link itself. Nullopt with errno set (ENOENT
// when nothing is there).
[[nodiscard]] std::optional<FileFacts> FactsOf(const std::filesystem::path& path, Links links);
// The facts of an open file. Nullopt with errno set.
[[nodiscard]] std::optional<FileFacts> FactsOf(const UniqueFd& file);

// Opens any file for reading (a link is followed). Not open (Get() < 0) with
// errno set.
[[nodiscard]] UniqueFd OpenForReading(const std::filesystem::path& path);

enum class OpenFor {
    Reading,
    // Created (0644) when missing; every write goes to the end at once, so
    // lines of two writers never mix within one write.
    Appending,
};
// Opens a regular file only: never waiting on a FIFO or device placed at the
// path, and, unless told to follow, never through a symbolic link at its end
// (ELOOP). Anything but a regular file fails with EINVAL. `facts`, when
// given, receives the opened file's facts.
[[nodiscard]] UniqueFd OpenRegularFile(const std::filesystem::path& path, OpenFor how, FileFacts* facts = nullptr,
                                       Links links = Links::DoNotFollow);

// Opens for writing, creating a missing file (0666 less the umask) and
// keeping an existing file's bytes, so the caller can look at what it opened
// before anything is lost. `facts`, when given, receives the opened file's
// facts.
[[nodiscard]] UniqueFd OpenForWriting(const std::filesystem::path& path, FileFacts* facts = nullptr);
// Empties an open regular file. False with errno set.
[[nodiscard]] bool Truncate(const UniqueFd& file);

// Reads up to `size` bytes from the file's position, again when a signal cut
// the read short. The count read, 0 at the end, -1 with errno set.
[[nodiscard]] ssize_t ReadSome(int fd, void* data, size_t size);
// The same at an offset, leaving the file's position alone.
[[nodiscard]] ssize_t ReadSomeAt(int fd, void* data, size_t size, uint64_t offset);
// Writes every byte. False with errno set.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t size);

// The bytes of a small regular file, not reached through a symbolic link at
// its end; nullopt (errno set) when it cannot be read, is no regular file or
// holds more than maxBytes (EFBIG).
[[nodiscard]] std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, uint64_t maxBytes);

// Removes a file or a symbolic link (never what it points at). Nothing
// there is no failure. False with errno set otherwise (a folder gives
// EISDIR).
[[nodiscard]] bool RemoveFileIfPresent(const std::filesystem::path& path);
// Removes an empty folder. False with errno set.
[[nodiscard]] bool RemoveEmptyFolder(const std::filesystem::path& path);
// Creates one folder. False with errno set (EEXIST when the name is taken,
// by a folder or anything else).
[[nodiscard]] bool CreateFolder(const std::filesystem::path& path, mode_t mode = 0755);
// Creates each missing folder of the path, from the top down; a level that
// exists already is fine. False with errno set and `failedAt` naming the
// path up to the level that could not be made.
[[nodiscard]] bool CreateFolderPath(const std::string& path, std::string& failedAt, mode_t mode = 0755);

// Whether this process may run the file (its execute permission).
[[nodiscard]] bool MayExecute(const std::filesystem::path& path);

} // namespace platform
