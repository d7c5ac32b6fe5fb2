// A simulated device tree: hubs, USB devices and the disks behind them, each
// disk a SimScsiDrive attached to the simulated transport. Devices can arrive
// and leave at a given scan (a scan is one EnumerateDevices call), be
// unplugged or plugged in at any time, and be taken off the bus and back
// like a real USB device; a drive that is unplugged in the middle of a
// command takes its USB device with it. A drive whose bridge restarts (after
// a firmware update, or without firmware after a power cut) re-enumerates:
// its USB device leaves the bus for a while from the restart on, by the
// backend's clock (without a clock, for one look at the tree), and comes
// back with the ids and serial the bridge now shows.
#pragma once

#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/sim/SimScsiDrive.h"
#include "platform/sim/SimScsiTransport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SimUsbDeviceSpec {
    std::string name;   // unique among the tree's devices and disks
    std::string parent; // name of the hub it hangs from; empty at the top
    bool hub = false;
    bool usb3 = false; // hubs: served by the USB 3 hub driver
    bool uas = false;  // a UAS bridge: its units are enumerated under "SCSI"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;      // the USB serial; empty or unusable gives a synthesized instance part
    unsigned interfaces = 1; // more than one: composite, one "&MI_nn" node per interface
    std::string service;     // empty: what the device's kind implies
    unsigned arriveScan = 1; // present from this scan on
    unsigned leaveScan = 0;  // gone from this scan on; 0: stays
};

struct SimDiskSpec {
    std::string name;
    std::string device; // the USB device it is a unit of
    unsigned lun = 0;
    bool cdrom = false;
    SimDriveState state;
};

// The USB ids a device shows.
struct SimDeviceIds {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
};

// The node handle of a simulated disk, which the simulated volumes use.
std::string SimDiskHandle(const std::string& diskName);

class SimDeviceTree : public DeviceTree {
public:
    explicit SimDeviceTree(SimScsiTransport& transport, Clock* clock = nullptr) : m_transport(transport), m_clock(clock)
    {
    }

    // Building; false with the reason when a name is taken or a parent or
    // device is unknown. Parents must be added before their children.
    [[nodiscard]] bool AddUsbDevice(const SimUsbDeviceSpec& spec, std::string& error);
    [[nodiscard]] bool AddDisk(const SimDiskSpec& spec, std::string& error);

    std::shared_ptr<SimScsiDrive> Drive(const std::string& diskName) const;
    std::string DevicePathOf(const std::string& diskName) const;
    bool HasDisk(const std::string& diskName) const;
    std::vector<std::string> DiskNames() const;
    // The USB device a disk is a unit of.
    std::string DeviceOfDisk(const std::string& diskName) const;
    // The ids a device shows now, or will show once a bridge that restarted
    // is back on the bus. Nullopt for a name that is no device.
    std::optional<SimDeviceIds> DeviceIds(const std::string& deviceName) const;

    // A device (and everything behind it) leaves at once, or comes back.
    void Unplug(const std::string& deviceName);
    void Plug(const std::string& deviceName);

    // Every bridge, of the disks there and those added later, takes this
    // long on the clock for each chunk of a firmware update.
    void SetFlashChunkMs(unsigned milliseconds);

    unsigned Scans() const;
    // "disable <instance id>" / "enable <instance id>" for each SetDeviceEnabled that succeeded.
    std::vector<std::string> EnableRequests() const;

    bool EnumerateDevices(std::vector<DeviceNode>& devices) override;
    std::vector<DeviceNode> PresentDisks() override;
    std::optional<DeviceNode> FindNode(const std::string& handle) override;
    bool SetDeviceEnabled(const std::string& instanceId, bool enabled) override;
    // Raises the drive's maxTransferBytes.
    int RaiseTransferLimit(const DeviceNode& disk, uint32_t bytes) override;

private:
    struct Device {
        SimUsbDeviceSpec spec;
        bool unplugged = false;
        bool disabled = false;
        // Re-enumerating: off the bus until returnAt (or the look returnAtLook).
        bool offBus = false;
        Clock::TimePoint returnAt{};
        unsigned long returnAtLook = 0;
        std::vector<std::string> disks;
    };
    struct Disk {
        std::string name;
        std::string device;
        unsigned lun = 0;
        bool cdrom = false;
        std::shared_ptr<SimScsiDrive> drive;
        std::string devicePath;
    };

    bool IsPresent(const Device& device) const;
    bool IsDiskPresent(const Disk& disk) const;
    std::string InstancePart(const Device& device) const;
    std::string InstanceIdOf(const Device& device) const;
    DeviceNode DeviceNodeOf(const Device& device) const;
    DeviceNode InterfaceNodeOf(const Device& device, unsigned number) const;
    DeviceNode DiskNodeOf(const Disk& disk) const;
    std::string DiskParentHandle(const Device& device) const;
    void AppendNodes(const Device& device, std::vector<DeviceNode>& nodes) const;
    // One look at the devices: bridges that restarted re-enumerate, devices
    // whose time off the bus is over come back, and drives that went away
    // in the middle of a command take their device with them.
    void NoticeChanges();
    void NoticeChanges(Device& device);
    void NoticeReenumeration(Device& device);
    void NoticeReturn(Device& device);
    void NoticeRemovedDrive(const Device& device);
    void SetUnplugged(const std::string& deviceName, bool unplugged);
    void DetachDisks(const Device& device);
    void AttachDisks(const Device& device);
    bool IsBelow(const Device& device, const std::string& ancestor) const;
    unsigned CurrentScan() const { return m_scans == 0 ? 1 : m_scans; }

    SimScsiTransport& m_transport;
    Clock* const m_clock;
    unsigned m_flashChunkMs = 0;
    mutable std::recursive_mutex m_mutex;
    unsigned long m_looks = 0;
    std::vector<std::string> m_order; // device names in the order they were added
    std::map<std::string, Device> m_devices;
    std::map<std::string, Disk> m_disks;
    unsigned m_scans = 0;
    std::vector<std::string> m_enableRequests;
};

} // namespace platform
