// The device tree of the running system, read from udev and sysfs on every
// call (devices come and go between scans), with removal and return of a USB
// device through its sysfs "authorized" switch.
#pragma once

#include "platform/DeviceTree.h"
#include "platform/linux/UdevSnapshot.h"

namespace platform {

class LinuxDeviceTree : public DeviceTree {
public:
    bool EnumerateDevices(std::vector<DeviceNode>& devices) override;
    std::vector<DeviceNode> PresentDisks() override;
    std::optional<DeviceNode> FindNode(const std::string& handle) override;
    bool SetDeviceEnabled(const std::string& instanceId, bool enabled) override;
    // Writes max_sectors of the disk's SCSI device (node handle); UAS and
    // other drivers without the attribute give EOPNOTSUPP.
    int RaiseTransferLimit(const DeviceNode& disk, uint32_t bytes) override;

private:
    // The USB, SCSI, sg and block devices as udev lists them. False (errno
    // set) when udev cannot be asked.
    [[nodiscard]] static bool ReadSnapshot(std::vector<UdevRecord>& records);
};

} // namespace platform
