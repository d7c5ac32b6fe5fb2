// Takes a drive's volumes off-line before it is flashed, erased or
// re-partitioned: each mount point is unmounted, never lazily, so a volume
// that something still uses stays mounted and counts as a failure (the drive
// is "in use"). Every volume is checked for use before the first one is
// unmounted, so a drive in use keeps all of them; only something that takes
// hold of a volume between that check and its unmount can still leave the
// drive with some volumes gone.
#pragma once

#include "platform/VolumeManager.h"

#include <string>
#include <vector>

// True when every mount point was unmounted or was no longer mounted; an
// empty list succeeds. On failure errno holds the last unmount's error, or
// EBUSY when a volume was in use and nothing was unmounted.
[[nodiscard]] bool LockAndDismountVolumes(platform::VolumeManager& volumes,
                                          const std::vector<std::string>& mountPoints);
