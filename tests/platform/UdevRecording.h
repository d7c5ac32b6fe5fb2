// Reads saved udev output into the records the Linux device tree is built
// from. Two formats may be mixed in one file: `udevadm info --attribute-walk`
// (a device and all its parents with KERNEL, SUBSYSTEM, DRIVER and ATTR{..})
// and `udevadm info --query=all` (P:, N: and E: lines, which carry DEVTYPE
// and the MAJOR/MINOR numbers that the walk leaves out). Blocks about the
// same path are merged. See tests/data/udev/README.md.
#pragma once

#include "platform/linux/UdevSnapshot.h"

#include <string>
#include <vector>

namespace testing_support {

std::vector<platform::UdevRecord> ParseUdevRecording(const std::string& text);

} // namespace testing_support
