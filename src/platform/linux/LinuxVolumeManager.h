// Volumes on Linux: the mount table names each file system by its block
// device, and a disk node lists its own and its partitions' block devices.
#pragma once

#include "platform/VolumeManager.h"

#include <filesystem>

namespace platform {

class LinuxVolumeManager : public VolumeManager {
public:
    explicit LinuxVolumeManager(std::filesystem::path mountTable = "/proc/self/mountinfo",
                                std::filesystem::path procRoot = "/proc")
        : m_mountTable(std::move(mountTable)), m_procRoot(std::move(procRoot))
    {
    }

    std::vector<std::string> MountPointsOf(const DeviceNode& disk) override;
    int Unmount(const std::string& mountPoint) override;
    // Looks through every process's open files, folders and mappings.
    bool IsBusy(const std::string& mountPoint) override;

private:
    std::filesystem::path m_mountTable;
    std::filesystem::path m_procRoot;
};

} // namespace platform
