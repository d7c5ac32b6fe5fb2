#include "framework/SupportFunctions.h"

#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "platform/SystemPaths.h"
#include "platform/VersionNoteReader.h"

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

std::string GetModuleDirectory()
{
    const std::filesystem::path folder = platform::ModuleDirectory();
    return folder.empty() ? std::string(".") : folder.string();
}

std::string GetCommonAppDataFolder()
{
    return platform::CommonAppDataFolder().string();
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

void RemoveFileQuietly(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void DeleteFileChecked(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        // Anything else (a folder on the way we may not search, say) is no
        // proof that the file is gone: try, and report what stops us.
    } else if (S_ISDIR(st.st_mode)) {
        return;
    }
    // A read-only file needs nothing cleared: deleting depends on the folder.
    if (::unlink(path.c_str()) != 0)
        throw ProgramException(FormatText("[%u]Unable to delete file(%s).", LastSystemError(), path.c_str()));
}

bool GetFileVersion(const std::string& file, FileVersion& version)
{
    std::array<std::uint16_t, 4> parts{};
    if (file.empty() || !platform::ReadVersionNote(file, parts))
        return false;
    version = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

bool GetAppVersionString(const std::string& file, std::string& version)
{
    FileVersion v;
    if (!GetFileVersion(file, v))
        return false;
    version = FormatText("%u.%u.%u.%u", unsigned{v.major}, unsigned{v.minor}, unsigned{v.build}, unsigned{v.revision});
    return true;
}
