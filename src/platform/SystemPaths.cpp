#include "platform/SystemPaths.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {

std::filesystem::path CommonAppDataFolder()
{
    std::filesystem::path folder;
    if (const char* overridden = std::getenv("QV_COMMON_APPDATA"); overridden && *overridden) {
        folder = overridden;
    } else if (::geteuid() == 0) {
        folder = "/var/lib";
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
        folder = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::filesystem::path(home) / ".local" / "share";
    } else {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        return {};
    return folder;
}

std::filesystem::path ModuleDirectory()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
}

std::filesystem::path ConfiguredRelativePath(const std::string& configured)
{
    std::string s = configured;
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return std::filesystem::path(s);
}

}  // namespace platform
