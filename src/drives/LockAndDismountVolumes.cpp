#include "drives/LockAndDismountVolumes.h"

#include <algorithm>
#include <cerrno>

namespace {

size_t Depth(const std::string& path)
{
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
}

} // namespace

bool LockAndDismountVolumes(platform::VolumeManager& volumes, const std::vector<std::string>& mountPoints)
{
    // A file system mounted inside another one of the same disk keeps the
    // outer one busy, so the deepest mount points go first.
    std::vector<std::string> order = mountPoints;
    std::stable_sort(order.begin(), order.end(),
                     [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
    // A drive in use keeps every volume: unmounting the free ones first and
    // then meeting a busy one would leave the user's drive half gone while
    // nothing is updated.
    for (const std::string& mountPoint : order) {
        if (volumes.IsBusy(mountPoint)) {
            errno = EBUSY;
            return false;
        }
    }
    int failures = 0;
    int lastError = 0;
    for (const std::string& mountPoint : order) {
        const int error = volumes.Unmount(mountPoint);
        // Gone already (unmounted by someone else, or the drive left):
        // nothing of it is in the way any more.
        if (error == 0 || error == EINVAL || error == ENOENT)
            continue;
        // Any other refusal (busy, or not allowed) leaves the volume
        // mounted, so it counts: skipping it would report a drive ready for
        // flashing while its file system is still live.
        ++failures;
        lastError = error;
    }
    if (failures != 0)
        errno = lastError;
    return failures == 0;
}
