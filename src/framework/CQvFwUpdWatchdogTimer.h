// Posts one message into a machine's queue after a delay, from the timer
// queue's thread; the owner can cancel it, and the message is then released
// through the owner. Every operation takes the process-wide timer lock and
// then the watchdog's own, each for at most 2000 ms, so a cancel and a firing
// that meet never wait on each other for longer than that.
#pragma once

#include "framework/CQvFwUpdSemaphore.h"
#include "framework/CQvFwUpdTimerQueue.h"

#include <atomic>
#include <cstdint>

class CQvFwUpdMsg;
class CQvFwUpdMsgQueue;
class CQvFwUpdStateMach;

class CQvFwUpdWatchdogTimer {
public:
    CQvFwUpdWatchdogTimer();
    ~CQvFwUpdWatchdogTimer();
    CQvFwUpdWatchdogTimer(const CQvFwUpdWatchdogTimer&) = delete;
    CQvFwUpdWatchdogTimer& operator=(const CQvFwUpdWatchdogTimer&) = delete;

    // Cancels a pending timer, then arms a new one that posts msg to the
    // priority list of `target` after `milliseconds`. True when armed.
    bool Start(CQvFwUpdMsgQueue* target, CQvFwUpdMsg* msg, CQvFwUpdStateMach* owner, uint32_t milliseconds,
               uint32_t unused = 0);
    // True when a pending timer was removed and its message released.
    bool Cancel();
    // The timer queue's callback.
    void OnTimerFired();

    bool IsArmed() const { return m_armed != 0; }

    static constexpr uint32_t kLockMilliseconds = 2000;

private:
    // Both locks in their order, released in reverse by the destructor.
    class Locks;

    CQvFwUpdTimerQueue::TimerId m_timer = 0;
    std::atomic<uint8_t> m_armed{0}; // read without the locks by IsArmed
    CQvFwUpdTimerQueue* m_timerQueue;
    CQvFwUpdMsgQueue* m_target = nullptr;
    CQvFwUpdMsg* m_msg = nullptr;
    CQvFwUpdStateMach* m_owner = nullptr;
    uint8_t m_normalList = 0;
    CQvFwUpdSemaphore m_lock{1, 1};
};
