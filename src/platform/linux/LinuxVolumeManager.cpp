#include "platform/linux/LinuxVolumeManager.h"

#include "platform/linux/MountInfo.h"
#include "platform/linux/ProcessFileUse.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sys/mount.h>

namespace platform {

std::vector<std::string> LinuxVolumeManager::MountPointsOf(const DeviceNode& disk)
{
    if (disk.blockDevices.empty())
        return {};
    std::ifstream in(m_mountTable);
    if (!in)
        return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return MountPointsOnDevices(ParseMountInfo(text), disk.blockDevices);
}

int LinuxVolumeManager::Unmount(const std::string& mountPoint)
{
    // No MNT_DETACH: a lazy unmount would report success while programs still
    // write to the drive we are about to flash. UMOUNT_NOFOLLOW keeps a
    // symbolic link planted at the path from redirecting us elsewhere.
    if (::umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW) == 0)
        return 0;
    return errno;
}

bool LinuxVolumeManager::IsBusy(const std::string& mountPoint)
{
    return AnyProcessUsesPathUnder(m_procRoot, mountPoint);
}

} // namespace platform
