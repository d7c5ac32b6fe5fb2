// Where the program finds itself and keeps its machine-wide data.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The machine-wide data folder: /var/lib for root, otherwise $XDG_DATA_HOME
// (default ~/.local/share). $QV_COMMON_APPDATA overrides both, for tests and
// for packagers. Created when missing; empty when it cannot be had.
std::filesystem::path CommonAppDataFolder();

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path ModuleDirectory();

// A relative folder or file name from the configuration, where "\" has
// always separated folders: "A\B\c.log" becomes A/B/c.log.
std::filesystem::path ConfiguredRelativePath(const std::string& configured);

}  // namespace platform
