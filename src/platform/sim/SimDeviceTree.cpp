// The simulated device tree: hubs, USB devices and their disks, the scans
// that see them come and go, and the re-enumeration of a bridge that
// restarted. About 500 lines: the tree, its scans and the timing of the
// devices' returns share one map and one lock.
#include "platform/sim/SimDeviceTree.h"

#include "platform/DeviceInstanceIds.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The ids a device shows once its bridge has restarted: what the restart
// changed, the rest as before.
void ShowIdsAfter(const SimReenumeration& change, uint16_t& vendorId, uint16_t& productId, std::string& serial)
{
    // Each id is replaced only when the restart set it; a restart that changes only the serial
    // keeps the vendor and product ids as they were.
    if (change.vendorId)
        vendorId = *change.vendorId;
    if (change.productId)
        productId = *change.productId;
    if (change.serial)
        serial = *change.serial;
}

constexpr const char* kDevicePrefix = "usb:";
constexpr const char* kDiskPrefix = "disk:";

std::string InterfaceHandle(const std::string& deviceName, unsigned number)
{
    char suffix[16];
    // Masking to one byte keeps the suffix at two hex digits: interface 3 of device "cam" gives
    // "usb:cam:MI_03", which FindNode parses back by searching for ":MI_".
    std::snprintf(suffix, sizeof suffix, ":MI_%02X", number & 0xFFu);
    return kDevicePrefix + deviceName + suffix;
}

bool IsComposite(const SimUsbDeviceSpec& spec)
{
    // A hub is never composite, whatever its interface count; a device with one interface hangs
    // its disks straight from its own node.
    return !spec.hub && spec.interfaces > 1;
}

} // namespace

std::string SimDiskHandle(const std::string& diskName)
{
    return kDiskPrefix + diskName;
}

bool SimDeviceTree::AddUsbDevice(const SimUsbDeviceSpec& spec, std::string& error)
{
    std::lock_guard lock(m_mutex);
    // Devices and disks share one namespace, so a name is refused when either map already holds
    // it.
    if (spec.name.empty() || m_devices.count(spec.name) != 0 || m_disks.count(spec.name) != 0) {
        error = "the name \"" + spec.name + "\" is empty or already taken";
        return false;
    }
    if (!spec.parent.empty()) {
        const auto parent = m_devices.find(spec.parent);
        // Only a hub added earlier can be a parent, so every parent chain ends at a top-level
        // device and IsBelow always finds each parent in the map.
        if (parent == m_devices.end() || !parent->second.spec.hub) {
            error = "the parent \"" + spec.parent + "\" is not a hub defined before";
            return false;
        }
    }
    Device device;
    device.spec = spec;
    m_devices.emplace(spec.name, std::move(device));
    // Insertion order puts parents before their children, and scans, DiskNames and PresentDisks
    // all walk devices in this order.
    m_order.push_back(spec.name);
    return true;
}

bool SimDeviceTree::AddDisk(const SimDiskSpec& spec, std::string& error)
{
    std::lock_guard lock(m_mutex);
    if (spec.name.empty() || m_devices.count(spec.name) != 0 || m_disks.count(spec.name) != 0) {
        error = "the name \"" + spec.name + "\" is empty or already taken";
        return false;
    }
    const auto device = m_devices.find(spec.device);
    // A disk must belong to a device that is not a hub.
    if (device == m_devices.end() || device->second.spec.hub) {
        error = "the device \"" + spec.device + "\" is not a USB device defined before";
        return false;
    }
    Disk disk;
    disk.name = spec.name;
    disk.device = spec.device;
    disk.lun = spec.lun;
    disk.cdrom = spec.cdrom;
    // Each disk gets its own drive built from the spec's starting state, wired to the tree's clock
    // and the current chunk time, and is attached to the transport at once under "sim:" plus its
    // name.
    disk.drive = std::make_shared<SimScsiDrive>(spec.state);
    disk.drive->SetClock(m_clock);
    disk.drive->SetFlashChunkMs(m_flashChunkMs);
    disk.devicePath = "sim:" + spec.name;
    m_transport.Attach(disk.devicePath, disk.drive);
    device->second.disks.push_back(spec.name);
    m_disks.emplace(spec.name, std::move(disk));
    return true;
}

std::shared_ptr<SimScsiDrive> SimDeviceTree::Drive(const std::string& diskName) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_disks.find(diskName);
    return it == m_disks.end() ? nullptr : it->second.drive;
}

std::string SimDeviceTree::DevicePathOf(const std::string& diskName) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_disks.find(diskName);
    return it == m_disks.end() ? std::string() : it->second.devicePath;
}

bool SimDeviceTree::HasDisk(const std::string& diskName) const
{
    std::lock_guard lock(m_mutex);
    return m_disks.count(diskName) != 0;
}

std::vector<std::string> SimDeviceTree::DiskNames() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const std::string& deviceName : m_order) {
        // Disks are listed device by device in build order, then in the order they were added to
        // each device, not alphabetically as the map would give.
        const Device& device = m_devices.at(deviceName);
        names.insert(names.end(), device.disks.begin(), device.disks.end());
    }
    return names;
}

std::string SimDeviceTree::DeviceOfDisk(const std::string& diskName) const
{
    std::lock_guard lock(m_mutex);
    const auto disk = m_disks.find(diskName);
    return disk != m_disks.end() ? disk->second.device : std::string();
}

std::optional<SimDeviceIds> SimDeviceTree::DeviceIds(const std::string& deviceName) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_devices.find(deviceName);
    if (found == m_devices.end())
        return std::nullopt;
    const Device& device = found->second;
    SimDeviceIds ids{device.spec.vendorId, device.spec.productId, device.spec.serial};
    // A restart the tree has not looked at yet already decides the ids.
    for (const std::string& name : device.disks) {
        // This only peeks at a pending restart without taking it; when several disks of the device
        // have one, each later disk's changes are applied over the earlier ones.
        if (const std::optional<SimReenumeration> pending = m_disks.at(name).drive->State().bridge.reenumeration)
            ShowIdsAfter(*pending, ids.vendorId, ids.productId, ids.serial);
    }
    return ids;
}

void SimDeviceTree::SetFlashChunkMs(unsigned milliseconds)
{
    std::lock_guard lock(m_mutex);
    m_flashChunkMs = milliseconds;
    // Existing drives are updated here, and AddDisk reads m_flashChunkMs, so drives added later
    // get the same time.
    for (auto& [name, disk] : m_disks)
        disk.drive->SetFlashChunkMs(milliseconds);
}

unsigned SimDeviceTree::Scans() const
{
    std::lock_guard lock(m_mutex);
    return m_scans;
}

std::vector<std::string> SimDeviceTree::EnableRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_enableRequests;
}

bool SimDeviceTree::IsBelow(const Device& device, const std::string& ancestor) const
{
    // A device counts as below itself, so calls naming a device also affect that device, not only
    // what hangs from it.
    for (const Device* at = &device;;) {
        if (at->spec.name == ancestor)
            return true;
        if (at->spec.parent.empty())
            return false;
        at = &m_devices.at(at->spec.parent);
    }
}

void SimDeviceTree::DetachDisks(const Device& device)
{
    for (const std::string& name : device.disks)
        m_transport.Detach(m_disks.at(name).devicePath);
}

void SimDeviceTree::AttachDisks(const Device& device)
{
    for (const std::string& name : device.disks) {
        const Disk& disk = m_disks.at(name);
        disk.drive->Modify([](SimDriveState& state) { state.removed = false; });
        m_transport.Attach(disk.devicePath, disk.drive);
    }
}

void SimDeviceTree::SetUnplugged(const std::string& deviceName, bool unplugged)
{
    for (auto& [name, device] : m_devices) {
        // Devices already in the wanted state are skipped, so no disk is detached or attached
        // twice.
        if (!IsBelow(device, deviceName) || device.unplugged == unplugged)
            continue;
        device.unplugged = unplugged;
        if (unplugged) {
            DetachDisks(device);
        } else {
            // Clearing leaveScan keeps the next scan's scenario check from unplugging a device
            // that was plugged back in.
            device.spec.leaveScan = 0;
            // A disabled device, or one still off the bus after a restart, stays detached;
            // enabling it or NoticeReturn attaches its disks later.
            if (!device.disabled && !device.offBus)
                AttachDisks(device);
        }
    }
}

void SimDeviceTree::Unplug(const std::string& deviceName)
{
    std::lock_guard lock(m_mutex);
    // Unknown names are ignored here and in Plug.
    if (m_devices.count(deviceName) != 0)
        SetUnplugged(deviceName, true);
}

void SimDeviceTree::Plug(const std::string& deviceName)
{
    std::lock_guard lock(m_mutex);
    if (m_devices.count(deviceName) == 0)
        return;
    // A device plugged in by hand is there from now on, whatever its scenario said.
    m_devices.at(deviceName).spec.arriveScan = 1;
    SetUnplugged(deviceName, false);
}

void SimDeviceTree::NoticeReenumeration(Device& device)
{
    std::optional<SimReenumeration> change;
    for (const std::string& name : device.disks) {
        // TakeReenumeration consumes the drive's pending restart, so each restart is acted on
        // once; with several disks the last one found wins.
        if (std::optional<SimReenumeration> taken = m_disks.at(name).drive->TakeReenumeration())
            change = std::move(taken);
    }
    if (!change)
        return;
    // The spec is rewritten in place, so the device's instance id and DeviceIds show the new ids
    // from here on.
    ShowIdsAfter(*change, device.spec.vendorId, device.spec.productId, device.spec.serial);
    DetachDisks(device);
    device.offBus = true;
    // With a clock the device returns offBusMs after the restart, or after now when the drive
    // recorded no restart time: restartedAt 1000 ms with offBusMs 2500 gives returnAt 3500 ms.
    if (m_clock != nullptr)
        device.returnAt = change->restartedAt.value_or(m_clock->Now()) + std::chrono::milliseconds(change->offBusMs);
    // Without a clock the device is due at the next look; this value is set either way but read
    // only when there is no clock.
    device.returnAtLook = m_looks + 1;
}

void SimDeviceTree::NoticeReturn(Device& device)
{
    if (!device.offBus)
        return;
    const bool due = m_clock != nullptr ? m_clock->Now() >= device.returnAt : m_looks >= device.returnAtLook;
    if (!due)
        return;
    device.offBus = false;
    // Coming back on the bus while unplugged or disabled leaves the disks detached; Plug or
    // SetDeviceEnabled attaches them then.
    if (!device.unplugged && !device.disabled)
        AttachDisks(device);
}

void SimDeviceTree::NoticeChanges(Device& device)
{
    // Order matters: a restart taken here sets offBus before NoticeReturn runs, so with a clock
    // and offBusMs 0 the device can leave and return in the same look; a device unplugged or
    // disabled keeps its restart pending.
    if (!device.unplugged && !device.disabled)
        NoticeReenumeration(device);
    NoticeReturn(device);
    NoticeRemovedDrive(device);
}

void SimDeviceTree::NoticeChanges()
{
    // Each look advances m_looks, the counter that times returns when there is no clock.
    ++m_looks;
    for (const std::string& deviceName : m_order)
        NoticeChanges(m_devices.at(deviceName));
}

void SimDeviceTree::NoticeRemovedDrive(const Device& device)
{
    if (device.unplugged || device.disabled || device.offBus)
        return;
    // A drive marked removed unplugs its whole device and everything below it; AttachDisks clears
    // the flag when the device is plugged back in.
    const bool driveGone = std::any_of(device.disks.begin(), device.disks.end(), [this](const std::string& name) {
        return m_disks.at(name).drive->State().removed;
    });
    if (driveGone)
        SetUnplugged(device.spec.name, true);
}

bool SimDeviceTree::IsPresent(const Device& device) const
{
    // Before the first scan CurrentScan gives 1, so devices arriving at scan 1 are already present
    // for PresentDisks and FindNode.
    const unsigned scan = CurrentScan();
    // With arriveScan 1 and leaveScan 3 a device is present in scans 1 and 2 only.
    if (device.unplugged || device.offBus || scan < device.spec.arriveScan ||
        (device.spec.leaveScan != 0 && scan >= device.spec.leaveScan))
        return false;
    if (device.spec.parent.empty())
        return true;
    // Presence is inherited: a device is absent whenever any hub above it is absent or disabled.
    const Device& parent = m_devices.at(device.spec.parent);
    return !parent.disabled && IsPresent(parent);
}

bool SimDeviceTree::IsDiskPresent(const Disk& disk) const
{
    const Device& device = m_devices.at(disk.device);
    return !device.disabled && IsPresent(device) && !disk.drive->State().removed;
}

std::string SimDeviceTree::InstancePart(const Device& device) const
{
    // Disk ids reuse this part, so a disk's instance id follows its device's serial, including a
    // serial changed by a restart.
    return UsbInstancePart(device.spec.serial, "sim/" + device.spec.parent, device.spec.name);
}

std::string SimDeviceTree::InstanceIdOf(const Device& device) const
{
    return UsbDeviceInstanceId(device.spec.vendorId, device.spec.productId, InstancePart(device));
}

DeviceNode SimDeviceTree::DeviceNodeOf(const Device& device) const
{
    const SimUsbDeviceSpec& spec = device.spec;
    DeviceNode node;
    node.handle = kDevicePrefix + spec.name;
    node.parentHandle = spec.parent.empty() ? std::string() : kDevicePrefix + spec.parent;
    node.kind = spec.hub ? DeviceNodeKind::UsbHub : DeviceNodeKind::UsbDevice;
    node.instanceId = InstanceIdOf(device);
    // An explicit service wins, then hub, composite and storage in that order; a plain device
    // without disks gets no service.
    if (!spec.service.empty())
        node.service = spec.service;
    else if (spec.hub)
        node.service = spec.usb3 ? "USBHUB3" : "USBHUB";
    else if (IsComposite(spec))
        node.service = "usbccgp";
    else if (!device.disks.empty())
        node.service = spec.uas ? "UASPStor" : "USBSTOR";
    node.properties["sim-name"] = spec.name;
    return node;
}

DeviceNode SimDeviceTree::InterfaceNodeOf(const Device& device, unsigned number) const
{
    const SimUsbDeviceSpec& spec = device.spec;
    char suffix[8];
    // Four hex digits plus the terminator fit the buffer; interface 1 gives "0001", which only
    // feeds the synthesized instance part.
    std::snprintf(suffix, sizeof suffix, "%04X", number);
    DeviceNode node;
    node.handle = InterfaceHandle(spec.name, number);
    node.parentHandle = kDevicePrefix + spec.name;
    node.kind = DeviceNodeKind::UsbInterface;
    node.instanceId = UsbInterfaceInstanceId(spec.vendorId, spec.productId, number,
                                             SynthesizedInstancePart("sim/" + spec.name, suffix));
    // The storage units hang from the first interface.
    if (number == 0 && !device.disks.empty())
        node.service = spec.uas ? "UASPStor" : "USBSTOR";
    node.properties["sim-name"] = spec.name;
    return node;
}

std::string SimDeviceTree::DiskParentHandle(const Device& device) const
{
    // Disks of a composite device hang from interface 0, matching the service InterfaceNodeOf
    // gives that interface.
    return IsComposite(device.spec) ? InterfaceHandle(device.spec.name, 0) : kDevicePrefix + device.spec.name;
}

DeviceNode SimDeviceTree::DiskNodeOf(const Disk& disk) const
{
    const Device& device = m_devices.at(disk.device);
    // The drive's state is copied into a local, so vendor, product and revision in the id come
    // from one snapshot.
    const SimDriveState state = disk.drive->State();
    DeviceNode node;
    node.handle = SimDiskHandle(disk.name);
    node.parentHandle = DiskParentHandle(device);
    node.kind = disk.cdrom ? DeviceNodeKind::CdRom : DeviceNodeKind::Disk;
    node.service = disk.cdrom ? "cdrom" : "disk";
    // The ids are built from what the drive answers now, as a system builds
    // them when the drive comes back after a firmware update.
    node.instanceId = StorageInstanceId(device.spec.uas ? StorageEnumerator::Scsi : StorageEnumerator::UsbStor,
                                        disk.cdrom ? StorageUnitType::CdRom : StorageUnitType::Disk, state.vendor,
                                        state.product, state.revision, InstancePart(device), disk.lun);
    node.devicePath = disk.devicePath;
    node.properties["sim-name"] = disk.name;
    return node;
}

void SimDeviceTree::AppendNodes(const Device& device, std::vector<DeviceNode>& nodes) const
{
    nodes.push_back(DeviceNodeOf(device));
    // A disabled device still shows its own node but none of its interfaces or disks, and
    // IsPresent hides every device below it.
    if (device.disabled)
        return;
    if (IsComposite(device.spec)) {
        for (unsigned i = 0; i < device.spec.interfaces; ++i)
            nodes.push_back(InterfaceNodeOf(device, i));
    }
    for (const std::string& name : device.disks) {
        const Disk& disk = m_disks.at(name);
        if (IsDiskPresent(disk))
            nodes.push_back(DiskNodeOf(disk));
    }
}

bool SimDeviceTree::EnumerateDevices(std::vector<DeviceNode>& devices)
{
    std::lock_guard lock(m_mutex);
    devices.clear();
    // The scan count is advanced before the departure check, so a device with leaveScan 2 is gone
    // from the second EnumerateDevices on.
    ++m_scans;
    // Devices whose scenario says they leave now are unplugged for good, so
    // their drives no longer answer either.
    for (const std::string& name : m_order) {
        const Device& device = m_devices.at(name);
        // SetUnplugged takes the departing device and everything below it off the transport.
        if (!device.unplugged && device.spec.leaveScan != 0 && m_scans >= device.spec.leaveScan)
            SetUnplugged(name, true);
    }
    // The look runs after the scenario departures, so a device leaving now keeps any pending
    // restart untaken.
    NoticeChanges();
    for (const std::string& name : m_order) {
        const Device& device = m_devices.at(name);
        // Because m_order holds parents before children, every parent node comes before its
        // children in the result.
        if (IsPresent(device))
            AppendNodes(device, devices);
    }
    return true;
}

std::vector<DeviceNode> SimDeviceTree::PresentDisks()
{
    std::lock_guard lock(m_mutex);
    // Unlike EnumerateDevices this does not advance the scan count, so no scenario arrival or
    // departure happens here, though the look still advances m_looks; CD-ROM units are left out.
    NoticeChanges();
    std::vector<DeviceNode> disks;
    for (const std::string& deviceName : m_order) {
        for (const std::string& name : m_devices.at(deviceName).disks) {
            const Disk& disk = m_disks.at(name);
            if (!disk.cdrom && IsDiskPresent(disk))
                disks.push_back(DiskNodeOf(disk));
        }
    }
    return disks;
}

std::optional<DeviceNode> SimDeviceTree::FindNode(const std::string& handle)
{
    std::lock_guard lock(m_mutex);
    // A search from position 0 is a prefix test.
    if (handle.rfind(kDiskPrefix, 0) == 0) {
        const auto it = m_disks.find(handle.substr(std::char_traits<char>::length(kDiskPrefix)));
        if (it == m_disks.end())
            return std::nullopt;
        // Only the disk's own device is looked at and m_looks is not advanced, so a clockless
        // return cannot come due here.
        NoticeChanges(m_devices.at(it->second.device));
        if (!IsDiskPresent(it->second))
            return std::nullopt;
        return DiskNodeOf(it->second);
    }
    if (handle.rfind(kDevicePrefix, 0) != 0)
        return std::nullopt;
    std::string name = handle.substr(std::char_traits<char>::length(kDevicePrefix));
    std::optional<unsigned> interfaceNumber;
    // The last ":MI_" marks an interface handle and the hex after it is its number:
    // "usb:cam:MI_0A" looks up device "cam", interface 10.
    if (const size_t mi = name.rfind(":MI_"); mi != std::string::npos) {
        interfaceNumber = static_cast<unsigned>(std::strtoul(name.c_str() + mi + 4, nullptr, 16));
        name.resize(mi);
    }
    const auto it = m_devices.find(name);
    if (it == m_devices.end())
        return std::nullopt;
    NoticeChanges(it->second);
    if (!IsPresent(it->second))
        return std::nullopt;
    const Device& device = it->second;
    if (!interfaceNumber)
        return DeviceNodeOf(device);
    // An interface node exists only on an enabled composite device and for numbers below its
    // interface count.
    if (device.disabled || !IsComposite(device.spec) || *interfaceNumber >= device.spec.interfaces)
        return std::nullopt;
    return InterfaceNodeOf(device, *interfaceNumber);
}

bool SimDeviceTree::SetDeviceEnabled(const std::string& instanceId, bool enabled)
{
    std::lock_guard lock(m_mutex);
    for (auto& [name, device] : m_devices) {
        // Only a present device can be switched, matched by its current instance id, which changes
        // once a restart has rewritten its ids.
        if (!IsPresent(device) || InstanceIdOf(device) != instanceId)
            continue;
        // Asking for the state the device already has changes nothing, yet it is still recorded
        // and reported as success.
        if (device.disabled != !enabled) {
            device.disabled = !enabled;
            // Everything behind a switched-off device goes with it.
            for (auto& [otherName, other] : m_devices) {
                // The loop includes the device itself; unplugged devices below it keep their disks
                // detached either way.
                if (!IsBelow(other, name) || other.unplugged)
                    continue;
                // Enabling attaches only the devices below that are themselves enabled and on the
                // bus; disabling detaches each of them.
                if (enabled && !other.disabled && !other.offBus)
                    AttachDisks(other);
                else
                    DetachDisks(other);
            }
        }
        m_enableRequests.push_back((enabled ? "enable " : "disable ") + instanceId);
        return true;
    }
    // Only USB devices have the switch; a disk goes away with its device.
    for (const auto& [name, disk] : m_disks) {
        if (IsDiskPresent(disk) && DiskNodeOf(disk).instanceId == instanceId) {
            errno = EOPNOTSUPP;
            return false;
        }
    }
    errno = ENODEV;
    return false;
}

int SimDeviceTree::RaiseTransferLimit(const DeviceNode& disk, uint32_t bytes)
{
    std::lock_guard lock(m_mutex);
    // The disk is found by the "sim-name" property DiskNodeOf sets, not by its handle; a node
    // without that property gives ENODEV.
    const auto name = disk.properties.find("sim-name");
    const auto found = name == disk.properties.end() ? m_disks.end() : m_disks.find(name->second);
    if (found == m_disks.end() || !IsDiskPresent(found->second))
        return ENODEV;
    found->second.drive->Modify(
        [bytes](SimDriveState& state) { state.maxTransferBytes = std::max(state.maxTransferBytes, bytes); });
    return 0;
}

} // namespace platform
