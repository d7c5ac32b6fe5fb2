/*
 * Waits up to m_milliseconds for an optional object by putting a fresh timer at index 0 of a
 * WaitForAny list, so the timer wins a tie.
 */
#include "framework/CQvFwUpdTimerAlarm.h"

#include "framework/CQvFwUpdTimer.h"
#include "framework/SyncFailure.h"

uint32_t CQvFwUpdTimerAlarm::Wait(CQvFwUpdWaitable* extra) const
{
    CQvFwUpdTimer timer;
    timer.Set(m_milliseconds);
    CQvFwUpdWaitable* objects[2] = {&timer, extra};
    const size_t count = extra != nullptr ? 2 : 1;
    // An infinite wait still ends, because the timer's deadline bounds it.
    const int woke = CQvFwUpdWaitable::WaitForAny(std::span(objects, count), CQvFwUpdWaitable::kInfinite);
    timer.Cancel();
    if (woke < 0) {
        ReportSyncFailure("CQvFwUpdTimerAlarm Wait Failure");
        return kWaitFailed;
    }
    return static_cast<uint32_t>(woke);
}
