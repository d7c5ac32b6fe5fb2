/*
 * Reads a fresh udev snapshot of the usb, scsi, scsi_generic and block devices on every call and
 * turns each device into a record of its names plus selected sysfs attributes. Records that
 * IsTreeRecord keeps go to BuildDeviceNodes, and PresentDisks, FindNode and SetDeviceEnabled each
 * enumerate again and then filter the result. Devices are controlled by writing sysfs files under
 * a node's handle: "authorized" for USB devices and "max_sectors" for disks. Failures come back as
 * false with errno set, except in RaiseTransferLimit, which returns the error number itself.
 */
#include "platform/linux/LinuxDeviceTree.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <libudev.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

// One deleter overloads all three udev handle kinds, so each UdevPtr releases its handle with the
// matching unref on every return path.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string Text(const char* value)
{
    // The udev getters give null for a property the device lacks, such as a driver. Mapping null
    // to an empty string means no record field is ever null.
    return value == nullptr ? std::string() : std::string(value);
}

UdevRecord RecordOf(udev_device* device)
{
    UdevRecord record;
    record.syspath = Text(udev_device_get_syspath(device));
    record.sysname = Text(udev_device_get_sysname(device));
    record.subsystem = Text(udev_device_get_subsystem(device));
    record.devtype = Text(udev_device_get_devtype(device));
    record.driver = Text(udev_device_get_driver(device));
    record.devnode = Text(udev_device_get_devnode(device));
    // This step needs subsystem and devtype to be filled in first. It reads only the attributes
    // UdevAttributesFor names for that pair, and an attribute the device lacks is left out of
    // attrs rather than stored empty.
    for (const std::string& name : UdevAttributesFor(record.subsystem, record.devtype)) {
        if (const char* value = udev_device_get_sysattr_value(device, name.c_str()))
            record.attrs.emplace(name, value);
    }
    return record;
}

} // namespace

bool LinuxDeviceTree::ReadSnapshot(std::vector<UdevRecord>& records)
{
    // The vector is cleared first, so a failed read leaves it empty.
    records.clear();
    UdevPtr<udev> context(udev_new());
    if (!context) {
        // udev_new can fail without setting errno. Setting ENOMEM means a false return never comes
        // with errno 0.
        if (errno == 0)
            errno = ENOMEM;
        return false;
    }
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate) {
        if (errno == 0)
            errno = ENOMEM;
        return false;
    }
    // In libudev, subsystem matches combine as alternatives, so a device from any one of the four
    // subsystems is listed.
    for (const char* subsystem : {"usb", "scsi", "scsi_generic", "block"})
        (void)udev_enumerate_add_match_subsystem(enumerate.get(), subsystem);
    // The scan returns a negative errno value, which is turned back into a positive errno.
    if (const int rc = udev_enumerate_scan_devices(enumerate.get()); rc < 0) {
        errno = -rc;
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        // A device that left between the listing and this look is simply gone.
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;
        UdevRecord record = RecordOf(device.get());
        // Only records that IsTreeRecord accepts become part of the tree.
        if (IsTreeRecord(record))
            records.push_back(std::move(record));
    }
    return true;
}

bool LinuxDeviceTree::EnumerateDevices(std::vector<DeviceNode>& devices)
{
    // The output is cleared before the scan, so a failed scan leaves it empty.
    devices.clear();
    std::vector<UdevRecord> records;
    if (!ReadSnapshot(records))
        return false;
    devices = BuildDeviceNodes(std::move(records));
    return true;
}

std::vector<DeviceNode> LinuxDeviceTree::PresentDisks()
{
    std::vector<DeviceNode> nodes;
    std::vector<DeviceNode> disks;
    if (!EnumerateDevices(nodes))
        return disks;
    for (DeviceNode& node : nodes) {
        // A disk without a device path cannot be opened, so it is left out of the list.
        if (node.IsDisk() && !node.devicePath.empty())
            disks.push_back(std::move(node));
    }
    return disks;
}

std::optional<DeviceNode> LinuxDeviceTree::FindNode(const std::string& handle)
{
    std::vector<DeviceNode> nodes;
    if (!EnumerateDevices(nodes))
        return std::nullopt;
    for (DeviceNode& node : nodes) {
        // The tree is rebuilt on every call, so a handle from an earlier scan is found only while
        // that device is still present.
        if (node.handle == handle)
            return std::move(node);
    }
    return std::nullopt;
}

bool LinuxDeviceTree::SetDeviceEnabled(const std::string& instanceId, bool enabled)
{
    std::vector<DeviceNode> nodes;
    if (!EnumerateDevices(nodes))
        return false;
    for (const DeviceNode& node : nodes) {
        // Nodes are matched by instanceId, and the first match decides the outcome.
        if (node.instanceId != instanceId)
            continue;
        // Only USB devices and interfaces have the switch; a SCSI unit goes
        // away with the USB device it belongs to.
        if (node.kind == DeviceNodeKind::Disk || node.kind == DeviceNodeKind::CdRom) {
            errno = EOPNOTSUPP;
            return false;
        }
        // The handle is the device's sysfs folder. Writing '0' to authorized makes the kernel
        // detach the device, and writing '1' lets it attach again.
        const std::string path = node.handle + "/authorized";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const char value = enabled ? '1' : '0';
        const ssize_t written = ::write(fd, &value, 1);
        // errno is saved before close, which could overwrite it.
        const int error = errno;
        ::close(fd);
        if (written != 1) {
            // A write that returns 0 bytes leaves errno unset, so it is reported as EIO.
            errno = written < 0 ? error : EIO;
            return false;
        }
        return true;
    }
    // ENODEV means no node has this instanceId.
    errno = ENODEV;
    return false;
}

int LinuxDeviceTree::RaiseTransferLimit(const DeviceNode& disk, uint32_t bytes)
{
    constexpr uint32_t kSectorBytes = 512;
    const std::string path = disk.handle + "/max_sectors";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A missing attribute (ENOENT) is reported as EOPNOTSUPP, and any other open error is returned
    // unchanged.
    if (fd < 0)
        return errno == ENOENT ? EOPNOTSUPP : errno;
    char text[32] = {};
    // At most 31 bytes are read, so text stays zero-terminated. strtoul stops at the trailing
    // newline.
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    const unsigned long current = got > 0 ? std::strtoul(text, nullptr, 10) : 0;
    // The byte count is rounded up to whole 512-byte sectors: 65536 bytes give 128 sectors, and
    // 65537 give 129.
    const unsigned long wanted = (bytes + kSectorBytes - 1) / kSectorBytes;
    int error = 0;
    if (got < 0) {
        error = errno;
    } else if (current < wanted) {
        const std::string value = std::to_string(wanted) + "\n";
        const ssize_t written = ::pwrite(fd, value.data(), value.size(), 0);
        if (written != static_cast<ssize_t>(value.size()))
            error = written < 0 ? errno : EIO;
    }
    ::close(fd);
    // 0 means the limit was already high enough or has been written.
    return error;
}

} // namespace platform
