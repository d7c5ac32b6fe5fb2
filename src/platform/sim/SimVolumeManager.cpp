/*
 * Keeps a list of simulated volumes, each starting mounted, with a busy flag and a forced unmount
 * error per volume. Unmount logs each requested mount point, then acts on the mounted volume at
 * that point. MountPointsOf matches volumes to a disk node through the simulated handle of their
 * disk name.
 */
#include "platform/sim/SimVolumeManager.h"

#include "platform/sim/SimDeviceTree.h"

#include <cerrno>

namespace platform {

bool SimVolumeManager::AddVolume(const SimVolumeSpec& spec, std::string& error)
{
    std::lock_guard lock(m_mutex);
    for (const Volume& volume : m_volumes) {
        // Names and mount points are unique across all volumes, mounted or not, so a lookup by
        // either finds at most one volume.
        if (volume.spec.name == spec.name || volume.spec.mountPoint == spec.mountPoint) {
            error =
                "the volume name \"" + spec.name + "\" or its mount point \"" + spec.mountPoint + "\" is already taken";
            return false;
        }
    }
    // This check runs after the duplicate check, so a duplicate with a relative path reports the
    // duplicate.
    if (spec.mountPoint.empty() || spec.mountPoint[0] != '/') {
        error = "the mount point \"" + spec.mountPoint + "\" is not an absolute path";
        return false;
    }
    m_volumes.push_back(Volume{spec, true});
    return true;
}

void SimVolumeManager::SetBusy(const std::string& name, bool busy)
{
    std::lock_guard lock(m_mutex);
    for (Volume& volume : m_volumes) {
        if (volume.spec.name == name)
            volume.spec.busy = busy;
    }
}

bool SimVolumeManager::IsMounted(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    for (const Volume& volume : m_volumes) {
        if (volume.spec.name == name)
            return volume.mounted;
    }
    return false;
}

std::vector<std::string> SimVolumeManager::UnmountRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_unmountRequests;
}

std::vector<std::string> SimVolumeManager::MountPointsOf(const DeviceNode& disk)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> mountPoints;
    for (const Volume& volume : m_volumes) {
        if (volume.mounted && SimDiskHandle(volume.spec.disk) == disk.handle)
            mountPoints.push_back(volume.spec.mountPoint);
    }
    return mountPoints;
}

int SimVolumeManager::Unmount(const std::string& mountPoint)
{
    std::lock_guard lock(m_mutex);
    // The request is recorded before the search, so failed and unknown requests are logged too.
    m_unmountRequests.push_back(mountPoint);
    for (Volume& volume : m_volumes) {
        if (!volume.mounted || volume.spec.mountPoint != mountPoint)
            continue;
        // Busy wins over the forced error. If nothing is mounted at the point, for instance on a
        // second unmount, the result is EINVAL.
        if (volume.spec.busy)
            return EBUSY;
        if (volume.spec.unmountError != 0)
            return volume.spec.unmountError;
        volume.mounted = false;
        return 0;
    }
    return EINVAL;
}

// An unmounted or unknown mount point reads as not busy.
bool SimVolumeManager::IsBusy(const std::string& mountPoint)
{
    std::lock_guard lock(m_mutex);
    for (const Volume& volume : m_volumes) {
        if (volume.mounted && volume.spec.mountPoint == mountPoint)
            return volume.spec.busy;
    }
    return false;
}

} // namespace platform
