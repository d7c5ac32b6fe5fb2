/*
 * Works out where the program's folders are. CommonAppDataFolder takes the QV_COMMON_APPDATA
 * override, root's /var/lib, XDG_DATA_HOME or HOME, and drops an override that
 * IgnoredDataFolderOverride reports. LayoutOf chooses a Ref folder beside the program, or an
 * installed layout found by matching the program folder against the install directories.
 * Configured names get backslashes turned into slashes.
 */
#include "platform/SystemPaths.h"

#include "platform/InstallDirs.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace platform {

std::string IgnoredDataFolderOverride(bool asRoot)
{
    const char* overridden = std::getenv("QV_COMMON_APPDATA");
    // Only root ignores an override, and only one that IsRootOnlyPath rejects; a relative override
    // is rejected too, since that check wants an absolute path.
    if (!asRoot || overridden == nullptr || *overridden == '\0' || IsRootOnlyPath(overridden))
        return {};
    return overridden;
}

std::filesystem::path CommonAppDataFolder(bool asRoot)
{
    std::filesystem::path folder;
    if (const char* overridden = std::getenv("QV_COMMON_APPDATA");
        overridden && *overridden && IgnoredDataFolderOverride(asRoot).empty()) {
        folder = overridden;
    } else if (asRoot) {
        folder = "/var/lib";
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
        folder = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    std::error_code ec;
    // The folder is created if missing, and an empty path comes back unless a directory is there
    // afterwards.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        return {};
    return folder;
}

std::filesystem::path ExecutablePath()
{
    std::error_code ec;
    // Empty when the link cannot be read, which also leaves ModuleDirectory empty.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe;
}

std::filesystem::path ModuleDirectory()
{
    return ExecutablePath().parent_path();
}

std::filesystem::path ConfiguredRelativePath(const std::string& configured)
{
    std::string s = configured;
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return std::filesystem::path(s);
}

namespace {

// The installation prefix when folder is <prefix>/<relative>; empty otherwise.
std::filesystem::path PrefixBelow(const std::filesystem::path& folder, const std::filesystem::path& relative)
{
    std::filesystem::path prefix = folder.lexically_normal();
    // For example "/opt/x/bin/" keeps an empty file name after normalizing, so it becomes
    // "/opt/x/bin" before the parts are matched.
    if (!prefix.empty() && !prefix.has_filename())
        prefix = prefix.parent_path(); // a trailing separator
    std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    // Matches the relative path's parts from the last one back: folder "/usr/local/bin" with
    // relative "bin" gives "/usr/local", while "/usr/local/sbin" gives empty.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (prefix.filename() != *it)
            return {};
        prefix = prefix.parent_path();
    }
    return prefix;
}

} // namespace

ProgramLayout LayoutOf(const std::filesystem::path& programFolder)
{
    ProgramLayout layout;
    layout.programFolder = programFolder;
    std::error_code ec;
    const std::filesystem::path ref = programFolder / "Ref";
    std::filesystem::path prefix;
    // A Ref folder beside the program wins outright; otherwise each install location is tried, and
    // a prefix counts only when its package data folder exists.
    if (!std::filesystem::is_directory(ref, ec)) {
        for (const char* relative : {install_dirs::kBinDir, install_dirs::kPkgLibexecDir}) {
            prefix = PrefixBelow(programFolder, relative);
            if (!prefix.empty() && std::filesystem::is_directory(prefix / install_dirs::kPkgDataDir, ec))
                break;
            prefix.clear();
        }
    }
    // With no prefix found, the Ref layout is returned even when Ref does not exist.
    if (prefix.empty()) {
        layout.configFolder = ref;
        layout.dataFolder = ref;
        layout.localeFolder = ref / "Locale";
        layout.toolsFolder = ref;
        layout.binFolder = programFolder;
        return layout;
    }
    const auto at = [&prefix](const char* relative) { return (prefix / relative).lexically_normal(); };
    layout.installed = true;
    layout.configFolder = at(install_dirs::kPkgSysconfDir);
    layout.dataFolder = at(install_dirs::kPkgStateDir);
    layout.localeFolder = at(install_dirs::kPkgDataDir) / "Locale";
    layout.toolsFolder = at(install_dirs::kPkgLibexecDir);
    layout.binFolder = at(install_dirs::kBinDir);
    // Only root may write there; anyone else keeps the log in their own
    // data folder, as the configuration names it.
    if (::geteuid() == 0)
        layout.logFolder = at(install_dirs::kPkgLogDir);
    // logFolder stays empty for a non-root user and for the Ref layout.
    return layout;
}

std::filesystem::path InstalledBackendPath()
{
    return install_dirs::kBackendPath;
}

const char* BackendPolkitActionId()
{
    return install_dirs::kPolkitActionId;
}

} // namespace platform
