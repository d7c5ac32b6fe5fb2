// The part of sysfs the device tree is built from, as plain records: USB
// devices and interfaces, SCSI units, their sg nodes and block devices. The
// Linux tree reads these through libudev; tests read the same records from
// saved `udevadm info --attribute-walk` output. BuildDeviceNodes turns them
// into the tree's nodes without touching the system.
#pragma once

#include "platform/DeviceTree.h"

#include <map>
#include <string>
#include <vector>

namespace platform {

struct UdevRecord {
    std::string syspath;                      // only how paths nest matters, so "/sys" may be left off
    std::string sysname;                      // "2-1.3", "2-1.3:1.0", "6:0:0:0", "sg1", "sdb1"
    std::string subsystem;                    // "usb", "scsi", "scsi_generic", "block"
    std::string devtype;                      // "usb_device", "usb_interface", "scsi_device", "disk", "partition"
    std::string driver;                       // "usb-storage", "uas", "hub", "sd", ...; empty when unbound
    std::string devnode;                      // "/dev/sg1", "/dev/sdb"; empty without one
    std::map<std::string, std::string> attrs; // sysfs attributes as read (trailing newline removed)
};

// Whether the tree is built from records of this kind: USB devices and
// interfaces, SCSI units, sg nodes and block devices.
bool IsTreeRecord(const UdevRecord& record);

// The sysfs attributes the tree looks at, per subsystem and type.
const std::vector<std::string>& UdevAttributesFor(const std::string& subsystem, const std::string& devtype);

// Every node of the tree the records describe, parents before children. A
// USB device's parent is its hub; a disk's parent is its USB device, or the
// interface it hangs from when the device is composite. Only SCSI units
// behind a usb-storage or uas interface become disks or CD units.
std::vector<DeviceNode> BuildDeviceNodes(std::vector<UdevRecord> records);

} // namespace platform
