// The message queue of one state machine: many threads post, the machine's
// own thread takes. Two FIFO lists, the priority list always drained first,
// and a wake semaphore released once per queued message, which the consumer
// waits for (with its stop event) before it takes one message.
#pragma once

#include "framework/CQvFwUpdWakeSemaphore.h"

#include <cstdint>
#include <deque>
#include <mutex>

class CQvFwUpdMsg;

class CQvFwUpdMsgQueue {
public:
    CQvFwUpdMsgQueue();
    // Flushes: heap records still queued are deleted by their flags.
    ~CQvFwUpdMsgQueue();
    CQvFwUpdMsgQueue(const CQvFwUpdMsgQueue&) = delete;
    CQvFwUpdMsgQueue& operator=(const CQvFwUpdMsgQueue&) = delete;

    // Append to the normal or the priority list and release the wake
    // semaphore. Always true.
    bool PostMsg(CQvFwUpdMsg* msg);
    bool PostPriorityMsg(CQvFwUpdMsg* msg);

    // The next message, priority list first; null when both are empty (a
    // wake left over from a Flush). For the consumer, after its wait.
    [[nodiscard]] CQvFwUpdMsg* RemoveNextMsg();

    // Empties both lists. Records with m_bStatic and m_bDllMsg both 0 are
    // deleted, all others are just dropped. The wake semaphore keeps its
    // count, so the consumer may wake to find nothing.
    void Flush();

    // Messages in both lists together.
    [[nodiscard]] int32_t GetCount() const;

    // What the consumer waits for (with MultiLock or WaitForAny); only the
    // consumer may take from it.
    CQvFwUpdWakeSemaphore& GetWakeSemaphore() noexcept { return m_wake; }

private:
    bool Post(std::deque<CQvFwUpdMsg*>& list, CQvFwUpdMsg* msg);

    mutable std::mutex m_lock;
    int32_t m_count = 0;
    std::deque<CQvFwUpdMsg*> m_normal;
    std::deque<CQvFwUpdMsg*> m_priority;
    CQvFwUpdWakeSemaphore m_wake{m_lock};
};
