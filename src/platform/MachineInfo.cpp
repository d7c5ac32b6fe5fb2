#include "platform/MachineInfo.h"

#include <sys/utsname.h>

namespace platform {

std::string KernelMachineName()
{
    utsname names{};
    if (::uname(&names) != 0)
        return {};
    return names.machine;
}

} // namespace platform

namespace platform {

int GetOsFamily()
{
    // The kernel reads GPT and 512-byte disks of any size: no large drive
    // is ever moved to 4096-byte blocks for its sake.
    return 3;
}

} // namespace platform
