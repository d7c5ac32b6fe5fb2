// Writes zip packages for the unpacking tests with libzip, including the
// hostile ones a careful writer would never make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tools_test {

struct ZipEntry {
    std::string name;
    std::string data;
    enum class Kind { File, Folder, Symlink } kind = Kind::File;
    uint32_t unixMode = 0; // 0: libzip's default attributes
    bool stored = false;   // no compression, so the data can be found in the archive
};

// Throws std::runtime_error when libzip refuses.
void MakeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

} // namespace tools_test
