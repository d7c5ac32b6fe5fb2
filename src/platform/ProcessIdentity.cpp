/*
 * Answers who the process runs as and which thread is calling, straight from geteuid, gettid and
 * pthread_self.
 */
#include "platform/ProcessIdentity.h"

#include <pthread.h>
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

uintptr_t CurrentThreadHandle() noexcept
{
    return static_cast<uintptr_t>(::pthread_self());
}

} // namespace platform
