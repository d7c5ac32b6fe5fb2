// An open folder that is listed and changed through its handle. Sub-folders
// are opened from their parent and never through a symbolic link, so a link
// placed in a tree (or swapped in while we work) can never lead a delete or
// a copy to files outside it.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

enum class EntryType { File, Directory, Link, Other };

struct DirectoryEntry {
    std::string name;
    EntryType type = EntryType::Other;
};

class Directory {
public:
    Directory() = default;
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    // Opens a folder the caller names; links on the way are followed, as
    // for any path. False with errno set (ENOENT, ENOTDIR, EACCES, ...).
    [[nodiscard]] bool Open(const std::string& path);
    // Opens the sub-folder `name` of an open folder. A link fails (ENOTDIR),
    // whatever it points at.
    [[nodiscard]] bool OpenChild(const Directory& parent, const std::string& name);
    bool IsOpen() const { return m_stream != nullptr; }

    // The next entry, "." and ".." included. False at the end of the list
    // with errno 0, or on a read error with errno set.
    [[nodiscard]] bool Next(DirectoryEntry& entry);

    // Removes a file, a link (never what it points at) or another
    // non-folder entry.
    [[nodiscard]] bool RemoveFile(const std::string& name);
    // Removes an empty sub-folder.
    [[nodiscard]] bool RemoveDirectory(const std::string& name);
    // Creates a sub-folder with the given permission bits; EEXIST when the
    // name is taken.
    [[nodiscard]] bool CreateDirectory(const std::string& name, mode_t mode = 0755);

    // Copies the regular file `name` of `source` to the same name here,
    // replacing whatever file or link has that name. The copy is written to
    // a temporary name and renamed into place, so a link at the destination
    // is replaced, never written through, and a failed copy leaves the old
    // file. Permission bits (without set-id bits) and the modification time
    // go along.
    [[nodiscard]] bool CopyFileFrom(const Directory& source, const std::string& name);
    // Makes `name` here a link with the same target as the link `name` of
    // `source`, replacing a file or link of that name.
    [[nodiscard]] bool CopyLinkFrom(const Directory& source, const std::string& name);

private:
    int Fd() const;
    void Close();
    // Makes an open folder descriptor this object's stream; false (errno
    // kept, the descriptor closed) when fd < 0 or it cannot be read.
    bool Adopt(int fd);
    // A fresh name for a temporary entry that is renamed into place.
    static std::string TemporaryName();

    void* m_stream = nullptr; // DIR*, kept out of this header
};

} // namespace platform
