// USB ids of the maker's own products that more than one part of the program
// has to recognise by number: the table readers and the drive scan.
#pragma once

#include <cstdint>

// The maker's device that shows no disk. It has no disk instance id, so its
// product-id table entry may leave DiskInstanceId out, and its firmware is
// offered as if the device carried the version just below the table's.
inline constexpr uint16_t kNoDiskProductId = 0x0FFF;
