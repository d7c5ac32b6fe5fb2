// What the running kernel says about the machine.
#pragma once

#include <string>

namespace platform {

// The kernel's machine name ("x86_64", "aarch64", "i686", ...), which tells
// the system's word size whatever this program was built for. Empty when the
// kernel cannot be asked.
std::string KernelMachineName();

} // namespace platform
