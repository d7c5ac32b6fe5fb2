/*
 * Thin wrappers over the platform layer's file facts, removal, system folders and version notes,
 * turning its optional and boolean results into the plain strings and flags callers use;
 * DeleteFileChecked is the one that reports failure by throwing.
 */
#include "framework/SupportFunctions.h"

#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "platform/FileAccess.h"
#include "platform/SystemPaths.h"
#include "platform/VersionNoteReader.h"

#include <array>
#include <cerrno>

std::string GetModuleDirectory()
{
    const std::filesystem::path folder = platform::ModuleDirectory();
    // An empty folder becomes ".", so a name joined onto the result is taken relative to the
    // working folder.
    return folder.empty() ? std::string(".") : folder.string();
}

std::string GetCommonAppDataFolder()
{
    return platform::CommonAppDataFolder().string();
}

bool FileExists(const std::string& path)
{
    return !path.empty() && platform::FactsOf(path, platform::Links::DoNotFollow).has_value();
}

void RemoveFileQuietly(const std::string& path)
{
    if (!path.empty())
        (void)platform::RemoveFileIfPresent(path);
}

bool IsDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    const auto facts = platform::FactsOf(path, platform::Links::Follow);
    return facts && facts->type == platform::EntryType::Directory;
}

void DeleteFileChecked(const std::string& path)
{
    // Links are not followed, so a link to a folder is deleted as a link rather than skipped as a
    // folder.
    const auto facts = platform::FactsOf(path, platform::Links::DoNotFollow);
    if (!facts) {
        // Only these two prove absence; "a/b" where "a" is a plain file gives ENOTDIR and returns
        // quietly.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        // Anything else (a folder on the way we may not search, say) is no
        // proof that the file is gone: try, and report what stops us.
    } else if (facts->type == platform::EntryType::Directory) {
        return;
    }
    // A read-only file needs nothing cleared: deleting depends on the folder.
    if (!platform::RemoveFileIfPresent(path))
        throw ProgramException(FormatText("[%u]Unable to delete file(%s).", LastSystemError(), path.c_str()));
}

bool GetFileVersion(const std::string& file, FileVersion& version)
{
    std::array<std::uint16_t, 4> parts{};
    // An empty name fails before the platform is asked, and version is left untouched on any
    // failure.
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
