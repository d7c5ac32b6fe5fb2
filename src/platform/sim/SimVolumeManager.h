// The mounted file systems of the simulated disks. A volume can be marked
// busy (something holds it open), so unmounting it fails with EBUSY, or be
// told to fail with another error.
#pragma once

#include "platform/VolumeManager.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct SimVolumeSpec {
    std::string name;
    std::string disk; // the simulated disk it lives on
    std::string mountPoint;
    bool busy = false;
    int unmountError = 0; // an errno value every unmount gets; 0: none
};

class SimVolumeManager : public VolumeManager {
public:
    // False with the reason when the name is taken or the mount point is in use.
    [[nodiscard]] bool AddVolume(const SimVolumeSpec& spec, std::string& error);
    void SetBusy(const std::string& name, bool busy);
    bool IsMounted(const std::string& name) const;
    // The mount points every Unmount call was asked for, in order.
    std::vector<std::string> UnmountRequests() const;

    std::vector<std::string> MountPointsOf(const DeviceNode& disk) override;
    int Unmount(const std::string& mountPoint) override;
    bool IsBusy(const std::string& mountPoint) override;

private:
    struct Volume {
        SimVolumeSpec spec;
        bool mounted = true;
    };

    mutable std::mutex m_mutex;
    std::vector<Volume> m_volumes;
    std::vector<std::string> m_unmountRequests;
};

} // namespace platform
