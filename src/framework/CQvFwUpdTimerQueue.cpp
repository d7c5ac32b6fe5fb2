/*
 * Runs one-shot callbacks on a single lazily started thread that sleeps on a condition variable
 * until the earliest deadline in a time-ordered multimap. Deletion can wait for a running callback
 * through events collected in m_afterRunning. At process exit the destructor stops and joins that
 * thread.
 */
#include "framework/CQvFwUpdTimerQueue.h"

#include "framework/CQvFwUpdEvent.h"
#include "framework/CQvFwUpdSemaphore.h"

#include <atomic>

namespace {

// Set while the queue's static object is alive, so that a watchdog destroyed
// after it (another static) finds no queue instead of a dead one.
std::atomic<CQvFwUpdTimerQueue*> g_queue{nullptr};

} // namespace

CQvFwUpdTimerQueue* CQvFwUpdTimerQueue::Instance()
{
    static CQvFwUpdTimerQueue queue;
    // Runs once, after the queue is constructed; once the destructor has cleared g_queue, later
    // calls return null.
    static const bool published = [] {
        g_queue.store(&queue);
        return true;
    }();
    (void)published;
    return g_queue.load();
}

CQvFwUpdSemaphore& CQvFwUpdTimerQueue::ProcessLock()
{
    static CQvFwUpdSemaphore lock(1, 1);
    return lock;
}

CQvFwUpdTimerQueue::~CQvFwUpdTimerQueue()
{
    // Cleared first so late callers find no queue; clearing m_pending and setting m_stopping lets
    // the worker leave its loop, and join waits out a running callback.
    g_queue.store(nullptr);
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_pending.clear();
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

CQvFwUpdTimerQueue::TimerId CQvFwUpdTimerQueue::CreateTimer(uint32_t milliseconds, Callback callback, void* context)
{
    std::lock_guard guard(m_lock);
    if (m_stopping)
        return 0;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Worker(); });
    // Ids start at 1, so 0 can mean "none" both here and in m_running.
    const TimerId id = ++m_lastId;
    const TimePoint due = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    m_pending.emplace(due, Entry{id, callback, context});
    m_changed.notify_all();
    return id;
}

void CQvFwUpdTimerQueue::DeleteTimer(TimerId id, CQvFwUpdEvent* completion)
{
    {
        std::lock_guard guard(m_lock);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->second.id == id) {
                m_pending.erase(it);
                break;
            }
        }
        if (m_running == id && id != 0) {
            if (completion != nullptr)
                m_afterRunning.push_back(completion);
            return;
        }
    }
    if (completion != nullptr)
        completion->SetEvent();
}

void CQvFwUpdTimerQueue::Worker()
{
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        // A copy: the entry may be deleted while this thread waits.
        const TimePoint due = first->first;
        if (std::chrono::steady_clock::now() < due) {
            // Woken early by any new or deleted timer, then the loop looks again at the earliest
            // deadline.
            m_changed.wait_until(lock, due);
            continue;
        }
        const Entry entry = first->second;
        m_pending.erase(first);
        m_running = entry.id;
        // Unlocked so the callback may create or delete timers without deadlock.
        lock.unlock();
        entry.callback(entry.context);
        lock.lock();
        m_running = 0;
        for (CQvFwUpdEvent* done : m_afterRunning)
            done->SetEvent();
        m_afterRunning.clear();
    }
}
