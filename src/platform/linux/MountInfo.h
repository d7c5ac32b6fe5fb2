// The kernel's mount table (/proc/self/mountinfo) as entries, and the mount
// points of the file systems on a given set of block devices.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountEntry {
    std::string device;     // "major:minor" of the mounted file system
    std::string mountPoint; // with the table's octal escapes decoded
    std::string fsType;
    std::string source;
};

// Lines that do not have the table's shape are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The mount points whose file system lives on one of the devices, in table
// order; a file system mounted at two places gives both.
std::vector<std::string> MountPointsOnDevices(const std::vector<MountEntry>& entries,
                                              const std::vector<std::string>& devices);

} // namespace platform
