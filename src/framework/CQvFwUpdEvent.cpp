/*
 * Sets the event's flag and wakes the waitable base's waiters. The waiters then re-check the flag
 * through TryAcquire.
 */
#include "framework/CQvFwUpdEvent.h"

#include "framework/SyncFailure.h"

void CQvFwUpdEvent::SetEvent() noexcept
{
    m_set.store(true);
    WakeWaiters();
}

bool CQvFwUpdEvent::WaitForEvent(uint32_t /*ignoredMilliseconds*/)
{
    CQvFwUpdWaitable* const self = this;
    // The event waits on itself as a one-element set: index 0 means it was set, and anything else
    // means time-out or failure.
    const int result = WaitForAny(std::span(&self, 1), kWaitMilliseconds);
    if (result == kWaitFailed)
        ReportSyncFailure("CQvFwUpdEvent::WaitForEvent Failure");
    return result == 0;
}
