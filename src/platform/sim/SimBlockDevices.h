// The block devices of the simulated disks: what is written lands in the
// drive's SimMedium (zeroed ranges, the partition table, the volume), with
// the medium's faults. The new partition shows at once unless the medium says
// it never does; the automounter is a counter of the suppressions in force.
#pragma once

#include "platform/BlockDevices.h"
#include "platform/sim/SimDeviceTree.h"

#include <atomic>
#include <memory>
#include <string>

namespace platform {

class SimBlockDevices : public BlockDevices {
public:
    explicit SimBlockDevices(SimDeviceTree& tree) : m_tree(tree) {}

    std::unique_ptr<BlockDisk> OpenDisk(const DeviceNode& disk, int& error) override;
    std::string WaitForPartition(const DeviceNode& disk, unsigned number, unsigned timeoutMs) override;
    bool FormatNtfs(const std::string& partition, const std::string& label, std::string& error) override;
    std::unique_ptr<AutomountSuppression> SuppressAutomount(const DeviceNode& disk) override;
    void RemoveLeftoverSuppressions() override {}

    // Suppressions in force now, and made in all.
    int ActiveSuppressions() const { return m_active; }
    int SuppressionsMade() const { return m_made; }

private:
    std::shared_ptr<SimScsiDrive> DriveOf(const DeviceNode& disk) const;

    SimDeviceTree& m_tree;
    std::atomic<int> m_active{0};
    std::atomic<int> m_made{0};
};

} // namespace platform
