// The real system: udev's device tree, the kernel's mount table, SG_IO,
// systemd's services and the monotonic clock.
#pragma once

#include "platform/PlatformBackend.h"
#include "platform/SystemClock.h"
#include "platform/linux/LinuxBlockDevices.h"
#include "platform/linux/LinuxDeviceTree.h"
#include "platform/linux/LinuxScsiTransport.h"
#include "platform/linux/LinuxVolumeManager.h"
#include "platform/linux/LogindPowerManager.h"
#include "platform/linux/SystemdServiceManager.h"

namespace platform {

// Hands out the Linux implementations through the PlatformBackend interfaces. Each accessor
// returns a member, so every caller of one backend object shares the same instances.
class LinuxBackend : public PlatformBackend {
public:
    DeviceTree& Devices() override { return m_devices; }
    VolumeManager& Volumes() override { return m_volumes; }
    ScsiTransport& Transport() override { return m_transport; }
    BlockDevices& Blocks() override { return m_blocks; }
    Clock& Time() override { return m_clock; }
    ServiceManager& Services() override { return m_services; }
    PowerManager& Power() override { return m_power; }

private:
    LinuxDeviceTree m_devices;
    LinuxVolumeManager m_volumes;
    LinuxScsiTransport m_transport;
    SystemClock m_clock;
    SystemdServiceManager m_services;
    LogindPowerManager m_power;
    // Declared after m_clock, because members are built in declaration order and destroyed in
    // reverse. The clock it keeps a reference to therefore exists before it and outlives it.
    LinuxBlockDevices m_blocks{m_clock};
};

} // namespace platform
