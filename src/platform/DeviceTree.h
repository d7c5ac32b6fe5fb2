// The system's device tree as the drive code sees it: the present USB
// devices, hubs and disks, each with the instance id the product tables are
// written against ("USB\VID_xxxx&PID_xxxx\serial", "USBSTOR\DISK&VEN_...")
// and its parent, so the vendor, product and hub rules work on any backend.
// The Linux tree is read from udev and sysfs; the simulated one is built from
// a scenario.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class DeviceNodeKind {
    UsbHub,       // a hub, root hubs included
    UsbDevice,    // any other USB device
    UsbInterface, // one interface of a composite USB device ("&MI_nn")
    Disk,         // a direct-access SCSI unit behind a USB storage bridge
    CdRom,        // a CD/DVD unit behind a USB storage bridge
};

struct DeviceNode {
    // The tree's own reference to the node: the sysfs path on Linux, the
    // node's name in the simulation. Stable while the device stays plugged in.
    std::string handle;
    std::string parentHandle; // empty at the top of the tree
    DeviceNodeKind kind = DeviceNodeKind::UsbDevice;
    std::string instanceId;
    // The driver's service name as the tables know it: "USBHUB", "USBHUB3",
    // "USBSTOR", "UASPStor", "usbccgp", "disk", ...; empty without a driver.
    std::string service;
    // Disks: the path the SCSI transport opens (the sg node on Linux).
    std::string devicePath;
    // Disks: "major:minor" of the block device and of each of its partitions,
    // which is how the mount table names them.
    std::vector<std::string> blockDevices;
    // Whatever else the backend knows about the node (sysfs attributes on
    // Linux), for logs and descriptions; no rule depends on it.
    std::map<std::string, std::string> properties;

    bool IsDisk() const { return kind == DeviceNodeKind::Disk; }
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;

    // Every present node: hubs, USB devices, the interfaces of composite
    // devices and the disks and CD units behind storage bridges, parents
    // before their children. False (errno set) when the tree cannot be read;
    // `devices` is then empty.
    [[nodiscard]] virtual bool EnumerateDevices(std::vector<DeviceNode>& devices) = 0;

    // The present disks that take SCSI commands (each with a device path), in
    // a stable order. Empty when there are none or the tree cannot be read.
    virtual std::vector<DeviceNode> PresentDisks() = 0;

    // The node as it is now; nothing when it is no longer present.
    virtual std::optional<DeviceNode> FindNode(const std::string& handle) = 0;

    // Takes the device with this instance id off the bus (enabled = false)
    // or brings it back. False (errno set) when there is no such device or
    // the system refused.
    [[nodiscard]] virtual bool SetDeviceEnabled(const std::string& instanceId, bool enabled) = 0;

    // Lets the storage driver move at least `bytes` in one command to the
    // disk (usb-storage's max_sectors on Linux); a limit that high already
    // is left alone. 0, or the errno value; EOPNOTSUPP where the driver has
    // no such limit to set.
    [[nodiscard]] virtual int RaiseTransferLimit(const DeviceNode& disk, uint32_t bytes)
    {
        (void)disk;
        (void)bytes;
        return EOPNOTSUPP;
    }

    std::optional<DeviceNode> FindParent(const DeviceNode& node)
    {
        if (node.parentHandle.empty())
            return std::nullopt;
        return FindNode(node.parentHandle);
    }
};

} // namespace platform
