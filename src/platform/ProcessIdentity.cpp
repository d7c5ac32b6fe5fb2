#include "platform/ProcessIdentity.h"

#include <unistd.h>

namespace platform {

bool IsAdministrator() noexcept
{
    return ::geteuid() == 0;
}

uint32_t CurrentThreadId() noexcept
{
    return static_cast<uint32_t>(::gettid());
}

} // namespace platform
