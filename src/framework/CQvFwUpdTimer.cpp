#include "framework/CQvFwUpdTimer.h"

void CQvFwUpdTimer::Set(uint32_t milliseconds) noexcept
{
    const Clock::time_point due = Clock::now() + std::chrono::milliseconds(milliseconds);
    m_due.store(due.time_since_epoch().count());
    // Waiters sleeping towards an older deadline (or none) must look again.
    WakeWaiters();
}

bool CQvFwUpdTimer::TryAcquire() noexcept
{
    Clock::rep due = m_due.load();
    if (due == kNotArmed || Clock::now().time_since_epoch().count() < due)
        return false;
    // Only one waiter takes an expiry.
    return m_due.compare_exchange_strong(due, kNotArmed);
}

std::optional<CQvFwUpdWaitable::Clock::time_point> CQvFwUpdTimer::SignalDeadline() const noexcept
{
    const Clock::rep due = m_due.load();
    if (due == kNotArmed)
        return std::nullopt;
    return Clock::time_point(Clock::duration(due));
}
