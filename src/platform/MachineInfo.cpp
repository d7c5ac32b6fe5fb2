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
