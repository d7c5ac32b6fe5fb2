/*
 * Keeps simulated time under one mutex: each sleep adds its length to the clock and is recorded,
 * and in real-time mode it also blocks, but only after the lock is released, so readers are not
 * held up meanwhile.
 */
#include "platform/sim/SimClock.h"

#include <thread>

namespace platform {

void SimClock::SleepMs(unsigned milliseconds)
{
    bool realTime = false;
    {
        std::lock_guard lock(m_mutex);
        m_elapsed += std::chrono::milliseconds(milliseconds);
        m_sleeps.push_back(milliseconds);
        realTime = m_realTime;
    }
    if (realTime)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SimClock::SetRealTime(bool realTime)
{
    std::lock_guard lock(m_mutex);
    m_realTime = realTime;
}

Clock::TimePoint SimClock::Now() const
{
    std::lock_guard lock(m_mutex);
    return TimePoint(m_elapsed);
}

std::vector<unsigned> SimClock::Sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

unsigned long long SimClock::TotalSleptMs() const
{
    std::lock_guard lock(m_mutex);
    // The clock starts at zero and only sleeps move it, so elapsed time is the total slept.
    return static_cast<unsigned long long>(m_elapsed.count());
}

} // namespace platform
