// The simulated system: a device tree of simulated drives on the simulated
// transport, their volumes, the machine's services and an instant clock.
// Tests and the demo build one from a scenario file (SimScenario.h) and reach
// inside to unplug a drive, make a volume busy or read what a drive was sent;
// the drive code sees only the PlatformBackend.
#pragma once

#include "platform/PlatformBackend.h"
#include "platform/sim/SimBlockDevices.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimDeviceTree.h"
#include "platform/sim/SimPowerManager.h"
#include "platform/sim/SimScsiTransport.h"
#include "platform/sim/SimServiceManager.h"
#include "platform/sim/SimVolumeManager.h"

#include <filesystem>
#include <string>

namespace platform {

class SimBackend : public PlatformBackend {
public:
    SimBackend() : m_tree(m_transport, &m_clock), m_blocks(m_tree), m_services(m_clock) {}
    // Writes the drives' state to the file named by KeepStateIn, if any.
    ~SimBackend() override;
    SimBackend(const SimBackend&) = delete;
    SimBackend& operator=(const SimBackend&) = delete;

    DeviceTree& Devices() override { return m_tree; }
    VolumeManager& Volumes() override { return m_volumes; }
    ScsiTransport& Transport() override { return m_transport; }
    BlockDevices& Blocks() override { return m_blocks; }
    Clock& Time() override { return m_clock; }
    ServiceManager& Services() override { return m_services; }
    PowerManager& Power() override { return m_power; }

    SimDeviceTree& Tree() { return m_tree; }
    const SimDeviceTree& Tree() const { return m_tree; }
    SimVolumeManager& SimVolumes() { return m_volumes; }
    SimScsiTransport& SimTransport() { return m_transport; }
    SimBlockDevices& SimBlocks() { return m_blocks; }
    SimClock& SimTime() { return m_clock; }
    SimServiceManager& SimServices() { return m_services; }
    SimPowerManager& SimPower() { return m_power; }

    // The scenario's one-line description, for a person picking one.
    const std::string& Title() const { return m_title; }
    void SetTitle(std::string title) { m_title = std::move(title); }

    // The drives outlive the program: when this backend goes, their state
    // (ids, identity, firmware, a power cut still to come) is written to
    // `stateFile`, which the next run loads with the scenario.
    void KeepStateIn(std::filesystem::path stateFile) { m_stateFile = std::move(stateFile); }

private:
    SimScsiTransport m_transport;
    // Before the tree, which times re-enumerations by it.
    SimClock m_clock;
    SimDeviceTree m_tree;
    SimBlockDevices m_blocks;
    SimVolumeManager m_volumes;
    SimServiceManager m_services;
    SimPowerManager m_power;
    std::string m_title;
    std::filesystem::path m_stateFile;
};

} // namespace platform
