// Whether any process holds something below a folder: the look through
// /proc that tells a mounted file system in use before any of a drive's
// volumes is unmounted. A trial unmount is no probe: it would take the
// volume away when it happens to be free.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Whether the absolute `path` is `folder` itself or lies below it; a
// trailing "/" on the folder does not matter, and the kernel's " (deleted)"
// mark on a path is not part of it.
[[nodiscard]] bool IsPathUnder(std::string_view path, std::string_view folder);

// Whether a process listed under procRoot (normally /proc) has an open file,
// its working folder, its root folder or a mapped file at or below `folder`.
// Processes that end during the look, or that may not be looked at, are
// passed over: what they hold still makes the unmount fail.
[[nodiscard]] bool AnyProcessUsesPathUnder(const std::filesystem::path& procRoot, const std::string& folder);

} // namespace platform
