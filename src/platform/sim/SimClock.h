// An instant clock for tests: a sleep only moves the clock's own time
// forward, and every sleep is remembered so a test can check the pauses a
// piece of drive code made. In real time (the demo) a sleep also takes as
// long as it says, so a person watching sees the waits a real drive makes.
#pragma once

#include "platform/Clock.h"

#include <mutex>
#include <vector>

namespace platform {

class SimClock : public Clock {
public:
    void SleepMs(unsigned milliseconds) override;
    TimePoint Now() const override;

    void SetRealTime(bool realTime);

    std::vector<unsigned> Sleeps() const;
    unsigned long long TotalSleptMs() const;

private:
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_elapsed{0};
    std::vector<unsigned> m_sleeps;
    bool m_realTime = false;
};

} // namespace platform
