// The process-wide timer queue: one thread that runs one-shot callbacks when
// their time has come. Deadlines wait in an ordered queue on a condition
// variable; no thread per timer, no polling. The thread starts with the first
// timer and is ended and joined at process exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class CQvFwUpdEvent;
class CQvFwUpdSemaphore;

class CQvFwUpdTimerQueue {
public:
    using Callback = void (*)(void* context);
    using TimerId = uint64_t;

    // The one queue of the process; null only while the process is ending.
    static CQvFwUpdTimerQueue* Instance();
    // The lock every watchdog operation takes first (initial 1, maximum 1).
    static CQvFwUpdSemaphore& ProcessLock();

    // Schedules callback(context) once, `milliseconds` from now. 0 when the
    // queue is shutting down.
    [[nodiscard]] TimerId CreateTimer(uint32_t milliseconds, Callback callback, void* context);
    // Removes a timer. A pending one never runs. When `completion` is given
    // it is set as soon as no callback of this timer is running any more: at
    // once, or when the running one returns.
    void DeleteTimer(TimerId id, CQvFwUpdEvent* completion);

    ~CQvFwUpdTimerQueue();

private:
    CQvFwUpdTimerQueue() = default;
    void Worker();

    using TimePoint = std::chrono::steady_clock::time_point;
    struct Entry {
        TimerId id;
        Callback callback;
        void* context;
    };

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::multimap<TimePoint, Entry> m_pending;
    TimerId m_lastId = 0;
    TimerId m_running = 0;
    std::vector<CQvFwUpdEvent*> m_afterRunning;
    bool m_stopping = false;
    std::thread m_thread;
};
