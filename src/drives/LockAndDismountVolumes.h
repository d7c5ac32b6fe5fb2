// Takes a drive's volumes off-line before it is flashed, erased or
// re-partitioned: each mount point is unmounted, never lazily, so a volume
// that something still uses stays mounted and counts as a failure (the drive
// is "in use").
#pragma once

#include "platform/VolumeManager.h"

#include <string>
#include <vector>

// True when every mount point was unmounted or was no longer mounted; an
// empty list succeeds. On failure errno holds the last unmount's error
// (EBUSY for a volume in use).
[[nodiscard]] bool LockAndDismountVolumes(platform::VolumeManager& volumes,
                                          const std::vector<std::string>& mountPoints);
