// Small helpers for paths, files and file versions that the controller and
// the windows share.
#pragma once

#include <cstdint>
#include <string>

// The folder of the running executable, without a trailing separator;
// "." when it cannot be had.
std::string GetModuleDirectory();
// The machine-wide data folder, created when missing; empty on failure.
std::string GetCommonAppDataFolder();

// True when an entry of that name exists (a dangling link counts).
bool FileExists(const std::string& path);
// Removes a file if it is there; failures are left for the caller's next
// step to notice.
void RemoveFileQuietly(const std::string& path);
// True when the path is a folder or a link to one.
bool IsDirectory(const std::string& path);
// Deletes a file (a link as a link). A missing path or a folder is left
// alone; a failure throws ProgramException "[<errno>]Unable to delete file(<path>).".
void DeleteFileChecked(const std::string& path);

struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version stamped into an executable or module by our build. False when
// the file does not exist or carries no version.
[[nodiscard]] bool GetFileVersion(const std::string& file, FileVersion& version);
// The same as text "major.minor.build.revision".
[[nodiscard]] bool GetAppVersionString(const std::string& file, std::string& version);
