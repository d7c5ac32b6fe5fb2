// Who this process runs as and which thread is asking.
#pragma once

#include <cstdint>

namespace platform {

// Whether the process runs with the administrator's rights (effective user 0).
bool IsAdministrator() noexcept;
// The kernel's id of the calling thread, as log lines show it.
uint32_t CurrentThreadId() noexcept;
// The calling thread's handle within this process (pthread_self), as a
// message record carries the thread that built it.
uintptr_t CurrentThreadHandle() noexcept;

} // namespace platform
