// The block devices of real disks: /dev nodes found through sysfs from the
// disk's "major:minor", partition tables written with libfdisk, NTFS made by
// ntfs-3g's mkntfs (run without a shell), and udisks kept off a disk by a
// runtime udev rule that marks its partitions to be ignored.
#pragma once

#include "platform/BlockDevices.h"
#include "platform/Clock.h"

#include <filesystem>
#include <string>

namespace platform {

struct LinuxBlockDevicesSetup {
    // Where the automount rules go: udev reads this runtime folder, and a
    // reboot clears it.
    std::filesystem::path rulesFolder = "/run/udev/rules.d";
    std::string udevadm = "udevadm";
    std::string mkntfs = "mkntfs";
    // Where "major:minor" is looked up (/sys/dev/block/M:m).
    std::filesystem::path sysDevBlock = "/sys/dev/block";
};

// The first part of the automount rules' file names; a rule is named after
// the disk it keeps quiet.
inline constexpr const char* kAutomountRulePrefix = "61-qv-fwupdater-quiet-";

class LinuxBlockDevices : public BlockDevices {
public:
    explicit LinuxBlockDevices(Clock& clock, LinuxBlockDevicesSetup setup = {})
        : m_clock(clock), m_setup(std::move(setup))
    {
    }

    std::unique_ptr<BlockDisk> OpenDisk(const DeviceNode& disk, int& error) override;
    std::string WaitForPartition(const DeviceNode& disk, unsigned number, unsigned timeoutMs) override;
    bool FormatNtfs(const std::string& partition, const std::string& label, std::string& error) override;
    std::unique_ptr<AutomountSuppression> SuppressAutomount(const DeviceNode& disk) override;
    void RemoveLeftoverSuppressions() override;

    // The block device of a path (/dev/sdb, /dev/loop3) opened for writing;
    // what OpenDisk does once it has found the disk's node.
    static std::unique_ptr<BlockDisk> OpenPath(const std::string& path, int& error);
    // The disk's /dev node and its sysfs folder, from its first "major:minor".
    std::string DevNodeOf(const DeviceNode& disk) const;
    std::filesystem::path SysfsFolderOf(const DeviceNode& disk) const;

    // Has udev read its rules again and look at the disk (and its
    // partitions) anew; the result is only logged.
    void Retrigger(const std::filesystem::path& sysfsFolder) const;

private:
    Clock& m_clock;
    LinuxBlockDevicesSetup m_setup;
};

} // namespace platform
