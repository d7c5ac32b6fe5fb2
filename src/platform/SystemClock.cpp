/*
 * Implements Clock with the real steady clock and a sleep of the calling thread.
 */
#include "platform/SystemClock.h"

#include <thread>

namespace platform {

void SystemClock::SleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

Clock::TimePoint SystemClock::Now() const
{
    return std::chrono::steady_clock::now();
}

} // namespace platform
