// Replacing a file so that a crash or power cut at any moment leaves either
// the old or the new contents, never half a file.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Writes the bytes to a fresh temporary file in the same folder, fsyncs it,
// renames it onto the path and fsyncs the folder. On failure the temporary
// file is removed, the old file is untouched, errno tells why and the result
// is false.
[[nodiscard]] bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace platform
