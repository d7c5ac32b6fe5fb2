// An instant clock for tests and the demo: a sleep only moves the clock's own
// time forward, and every sleep is remembered so a test can check the pauses
// a piece of drive code made.
#pragma once

#include "platform/Clock.h"

#include <mutex>
#include <vector>

namespace platform {

class SimClock : public Clock {
public:
    void SleepMs(unsigned milliseconds) override;
    TimePoint Now() const override;

    std::vector<unsigned> Sleeps() const;
    unsigned long long TotalSleptMs() const;

private:
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<unsigned> m_sleeps;
};

} // namespace platform
