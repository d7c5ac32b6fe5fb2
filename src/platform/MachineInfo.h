// What the running kernel says about the machine.
#pragma once

#include <string>

namespace platform {

// The kernel's machine name ("x86_64", "aarch64", "i686", ...), which tells
// the system's word size whatever this program was built for. Empty when the
// kernel cannot be asked.
std::string KernelMachineName();

} // namespace platform

namespace platform {

// The operating-system family the disk re-initialisation asks about: 0 and 1
// are the oldest systems, which cannot use a disk of more than 2^32 blocks
// unless its blocks are 4096 bytes; 2 reads GPT but not such a disk with
// 512-byte blocks; 3 reads anything. Linux always counts as 3.
int GetOsFamily();

} // namespace platform
