// The one clock through which drive and update code sleeps and reads the
// time, so the simulation can make every wait instant and tests of retries
// and pauses run in no time.
#pragma once

#include <chrono>

namespace platform {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual void SleepMs(unsigned milliseconds) = 0;
    // Monotonic; only differences between two readings mean anything.
    virtual TimePoint Now() const = 0;
};

} // namespace platform
