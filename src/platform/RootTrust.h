// What the program may trust while it runs as root: files and folders that
// nobody but root could have written, replaced or linked elsewhere.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Whether the program runs with root's rights (effective user 0).
[[nodiscard]] bool RunningAsRoot();

// Whether root may trust what lies at path (absolute): every existing part
// of it, from "/" down, is owned by root and writable by nobody else. A
// folder anyone may write to counts only when it is sticky (as /tmp is) and
// the entry in it is root's: others can then neither rename nor remove it.
// A symbolic link counts when root owns it; its target is checked the same
// way. A part that does not exist yet must be one root alone could make: its
// folder is writable by root only.
[[nodiscard]] bool IsRootOnlyPath(const std::filesystem::path& path);

// A file root may read settings from or run: a regular file (not a link)
// owned by root that nobody else can write, in a folder chain that
// IsRootOnlyPath.
[[nodiscard]] bool IsRootOnlyFile(const std::filesystem::path& path);

// Whether the program, root or not (asRoot), may take settings from file or
// run it: always when not root; as root when the file IsRootOnlyFile, or
// when it is missing from a folder chain only root could have put it in
// (a missing configuration gives every default, a missing tool does not
// start). An empty path names no file and may be used.
[[nodiscard]] bool MayUseFile(const std::filesystem::path& file, bool asRoot);

// True when a configured relative name ("A\B" or "A/B") has a ".." step,
// which would leave the folder the name is meant to stay in.
[[nodiscard]] bool HasParentStep(const std::string& configured);

} // namespace platform
