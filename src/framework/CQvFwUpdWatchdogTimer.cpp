/*
 * Runs a one-shot timer that posts a stored message into a queue, under the process timer lock and
 * then the watchdog's own semaphore. Start records the target, message and owner and registers
 * FireThunk with this object as its context. A firing posts the message and returns the watchdog
 * to its idle state. Cancel deletes the timer, waits for the queue's confirmation and releases the
 * message through the owner.
 */
#include "framework/CQvFwUpdWatchdogTimer.h"

#include "framework/CQvFwUpdEvent.h"
#include "framework/CQvFwUpdMsgQueue.h"
#include "framework/CQvFwUpdStateMach.h"

// Takes the process lock first and the own semaphore only if that succeeded, each within
// kLockMilliseconds. Held is true only when both were taken, and the destructor releases only what
// was taken, own semaphore first.
class CQvFwUpdWatchdogTimer::Locks {
public:
    explicit Locks(CQvFwUpdSemaphore& own)
    {
        m_process = CQvFwUpdTimerQueue::ProcessLock().Lock(kLockMilliseconds);
        if (m_process) {
            m_ownLock = &own;
            m_own = own.Lock(kLockMilliseconds);
        }
    }
    ~Locks()
    {
        if (m_own)
            m_ownLock->Unlock();
        if (m_process)
            CQvFwUpdTimerQueue::ProcessLock().Unlock();
    }
    Locks(const Locks&) = delete;
    Locks& operator=(const Locks&) = delete;
    bool Held() const { return m_process && m_own; }

private:
    CQvFwUpdSemaphore* m_ownLock = nullptr;
    bool m_process = false;
    bool m_own = false;
};

namespace {

// The callback that Start registers; context is the watchdog that was passed to CreateTimer.
void FireThunk(void* context)
{
    static_cast<CQvFwUpdWatchdogTimer*>(context)->OnTimerFired();
}

} // namespace

CQvFwUpdWatchdogTimer::CQvFwUpdWatchdogTimer() : m_timerQueue(CQvFwUpdTimerQueue::Instance()) {}

CQvFwUpdWatchdogTimer::~CQvFwUpdWatchdogTimer()
{
    Cancel();
    // A firing that lost the race for the locks may still be running; it
    // gives up within the lock bound, and this object must outlive it.
    if (m_timer != 0) {
        if (CQvFwUpdTimerQueue* queue = CQvFwUpdTimerQueue::Instance()) {
            CQvFwUpdEvent done;
            queue->DeleteTimer(m_timer, &done);
            // Waits with no overall bound until the timer queue signals that the deletion is
            // complete.
            while (!done.WaitForEvent(CQvFwUpdEvent::kWaitMilliseconds)) {
            }
        }
    }
}

bool CQvFwUpdWatchdogTimer::Start(CQvFwUpdMsgQueue* target, CQvFwUpdMsg* msg, CQvFwUpdStateMach* owner,
                                  uint32_t milliseconds, uint32_t)
{
    Cancel();
    if (m_timerQueue == nullptr || CQvFwUpdTimerQueue::Instance() == nullptr)
        return false;
    Locks locks(m_lock);
    if (!locks.Held())
        return false;
    // A failed Cancel leaves these set, so Start refuses rather than overwrite a pending timer and
    // its message.
    if (m_timer != 0 || m_target != nullptr || m_armed != 0)
        return false;

    m_target = target;
    m_msg = msg;
    m_owner = owner;
    m_normalList = 0;
    m_timer = m_timerQueue->CreateTimer(milliseconds, &FireThunk, this);
    if (m_timer == 0) {
        m_target = nullptr;
        m_msg = nullptr;
        m_normalList = 0;
        return false;
    }
    m_armed = 1;
    return true;
}

void CQvFwUpdWatchdogTimer::OnTimerFired()
{
    if (CQvFwUpdTimerQueue::Instance() == nullptr)
        return;
    Locks locks(m_lock);
    if (!locks.Held())
        return; // a cancel holds the locks: this firing is dropped
    if (m_timer == 0 || m_target == nullptr || m_msg == nullptr)
        return;
    // Start always sets m_normalList to 0, so a firing posts to the priority list.
    if (m_normalList == 0)
        m_target->PostPriorityMsg(m_msg);
    else
        m_target->PostMsg(m_msg);
    m_timerQueue->DeleteTimer(m_timer, nullptr);
    m_timer = 0;
    m_target = nullptr;
    m_msg = nullptr;
    m_owner = nullptr;
    m_normalList = 0;
    m_armed = 0;
}

bool CQvFwUpdWatchdogTimer::Cancel()
{
    Locks locks(m_lock);
    if (!locks.Held())
        return false;
    // A firing clears these, so a later Cancel returns false and does not release a message that
    // was already posted.
    if (m_timer == 0 || m_target == nullptr || m_msg == nullptr || m_owner == nullptr)
        return false;
    CQvFwUpdTimerQueue* queue = CQvFwUpdTimerQueue::Instance();
    if (queue == nullptr)
        return false;

    CQvFwUpdEvent done;
    queue->DeleteTimer(m_timer, &done);
    // On time-out the timer and message stay recorded and the message is not released.
    if (!done.WaitForEvent(CQvFwUpdEvent::kWaitMilliseconds))
        return false;
    m_timer = 0;
    m_owner->ReleaseMsg(m_msg);
    m_target = nullptr;
    m_msg = nullptr;
    m_owner = nullptr;
    m_normalList = 0;
    m_armed = 0;
    return true;
}
