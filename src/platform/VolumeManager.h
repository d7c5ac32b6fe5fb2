// The mounted file systems of a disk, which stand for its volume letters, and
// taking them off-line before the drive is flashed or re-initialised.
#pragma once

#include "platform/DeviceTree.h"

#include <string>
#include <vector>

namespace platform {

class VolumeManager {
public:
    virtual ~VolumeManager() = default;

    // The mount points of the file systems on the disk and its partitions,
    // in mount-table order (a mount comes after the one it sits on). Empty
    // when none is mounted.
    virtual std::vector<std::string> MountPointsOf(const DeviceNode& disk) = 0;

    // Unmounts one mount point; never lazily, so a file system something
    // still holds stays mounted and answers EBUSY ("in use"). Returns 0 or
    // the errno value; EINVAL when nothing is mounted there (any more).
    [[nodiscard]] virtual int Unmount(const std::string& mountPoint) = 0;

    // Whether something holds the file system mounted there (an open file, a
    // process's working or root folder, a mapped file), so that unmounting
    // it would be refused, without trying. False when nothing holds it or
    // when that cannot be told; the unmount itself then has the last word.
    [[nodiscard]] virtual bool IsBusy(const std::string& mountPoint) = 0;
};

} // namespace platform
