// The real clock: sleeps the calling thread and reads the monotonic time.
#pragma once

#include "platform/Clock.h"

namespace platform {

class SystemClock : public Clock {
public:
    void SleepMs(unsigned milliseconds) override;
    TimePoint Now() const override;
};

} // namespace platform
