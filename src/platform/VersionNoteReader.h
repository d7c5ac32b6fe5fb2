// Reads the version stamp (platform/version_note.h) of an executable or
// module straight from the file: nothing of it is loaded or run, so the
// version of a downloaded module can be checked before it is trusted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace platform {

// The four parts major, minor, build, revision. False with errno set:
// ENOENT and the like when the file cannot be opened, ENOEXEC when it is no
// ELF file this reader understands (or a damaged one), ENODATA when it
// carries no version note.
[[nodiscard]] bool ReadVersionNote(const std::filesystem::path& file, std::array<std::uint16_t, 4>& parts);

} // namespace platform
