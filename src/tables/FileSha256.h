// SHA-256 of a file on disk, for checking a firmware image against the
// digest the device table gives for it before the image goes anywhere near
// a drive.
#pragma once

#include "tables/TableValues.h" // IsSha256Text

#include <filesystem>
#include <string>
#include <string_view>

// The digest as 64 lower-case hex digits. False with errno set when the file
// cannot be opened or read; `digest` is then left unchanged.
[[nodiscard]] bool FileSha256(const std::filesystem::path& file, std::string& digest);

// Two digest texts that name the same digest (hex digits compared without
// regard to case).
[[nodiscard]] bool SameSha256(std::string_view a, std::string_view b);

// The check right before an image goes to a drive: true only when file is a
// regular file (not reached through a symbolic link) whose SHA-256 is
// expected (64 hex digits, either case) -- the image that was verified when
// it arrived, unchanged since.
[[nodiscard]] bool FileMatchesSha256(const std::filesystem::path& file, std::string_view expected);
