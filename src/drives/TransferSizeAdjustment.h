// The storage driver's limit on one command's data, raised for the maker's
// drives once the licence is accepted, so the largest commands of an update
// reach the drive whole. The kernel keeps the limit per device until the
// device goes; nothing is stored on the machine.
#pragma once

#include "platform/DeviceTree.h"

#include <cstdint>
#include <string>
#include <vector>

// The most data one command of an update carries.
inline constexpr uint32_t kMaximumTransferLength = 0x100000;

// Raises the limit of every present disk whose instance id begins with one
// of the prefixes. A disk whose driver has no such limit is skipped; every
// other failure is one warning and the next disk is still adjusted.
void AddTransferSizeAdjustment(platform::DeviceTree& tree, const std::vector<std::string>& idPrefixes);
