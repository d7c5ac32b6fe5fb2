// A bounded wait: returns when its timer (5 seconds) elapses or when one
// given object is signalled, whichever comes first.
#pragma once

#include <cstdint>

class CQvFwUpdWaitable;

class CQvFwUpdTimerAlarm {
public:
    static constexpr uint32_t kAlarmMilliseconds = 5000;
    static constexpr uint32_t kTimerElapsed = 0;
    static constexpr uint32_t kObjectSignalled = 1;
    static constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

    // Tests shorten the alarm; the program always uses the 5 seconds.
    explicit CQvFwUpdTimerAlarm(uint32_t milliseconds = kAlarmMilliseconds) : m_milliseconds(milliseconds) {}

    // 0 when the time passed first, 1 when `extra` was signalled first,
    // 0xFFFFFFFF when the wait failed.
    [[nodiscard]] uint32_t Wait(CQvFwUpdWaitable* extra = nullptr) const;

private:
    uint32_t m_milliseconds;
};
