// Something a thread can wait for, alone or together with up to two others:
// the base of CQvFwUpdSemaphore, CQvFwUpdEvent and CQvFwUpdTimer.
//
// Each object keeps its own state in atomics, so signalling one that nobody
// waits for costs no lock. A thread that has to block registers with every
// object it waits for and sleeps on its own condition variable; whichever
// object changes wakes it, and it takes the lowest-numbered signal on offer.
// Nothing polls: a timer's due time is simply the sleep's deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

class CQvFwUpdWaitable {
public:
    using Clock = std::chrono::steady_clock;

    // A wait without time limit.
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;
    static constexpr size_t kMaxWaitObjects = 3;
    // Results of WaitForAny besides an index.
    static constexpr int kWaitFailed = -1;
    static constexpr int kWaitTimeout = -2;

    CQvFwUpdWaitable(const CQvFwUpdWaitable&) = delete;
    CQvFwUpdWaitable& operator=(const CQvFwUpdWaitable&) = delete;

    // Waits until one of 1 to kMaxWaitObjects objects is signalled, takes
    // that signal (a semaphore count, an auto-reset timer's expiry; an event
    // stays set) and returns its index; when several are signalled, the
    // lowest index wins. kWaitTimeout after `milliseconds` (0: just look).
    // kWaitFailed, with errno set, for a list that is empty, too long, or
    // holds a null or unusable object, and when waiting itself fails.
    [[nodiscard]] static int WaitForAny(std::span<CQvFwUpdWaitable* const> objects, uint32_t milliseconds);

protected:
    CQvFwUpdWaitable() = default;
    // Nobody may be waiting for an object while it is destroyed.
    ~CQvFwUpdWaitable() = default;

    // Takes the signal if the object is signalled right now.
    virtual bool TryAcquire() noexcept = 0;
    // False for an object that could not be set up (a null handle).
    virtual bool IsUsable() const noexcept { return true; }
    // When the object becomes signalled by time alone, if it will.
    virtual std::optional<Clock::time_point> SignalDeadline() const noexcept { return std::nullopt; }

    // Derived classes call this after every change that may signal the
    // object or move its deadline. The change must be a seq_cst atomic
    // operation made before the call: that pairs with the registration of
    // a waiter so that one of the two always sees the other.
    void WakeWaiters() noexcept;

private:
    struct Waiter {
        std::mutex mutex;
        std::condition_variable wake;
        bool woken = false;
    };
    // One waiter's place in one object's list.
    struct Link {
        Waiter* waiter = nullptr;
        Link* prev = nullptr;
        Link* next = nullptr;
    };
    class Registration;

    static int TryEach(std::span<CQvFwUpdWaitable* const> objects) noexcept;
    static int Block(std::span<CQvFwUpdWaitable* const> objects, std::optional<Clock::time_point> limit);
    void Register(Link& link) noexcept;
    void Unregister(Link& link) noexcept;

    std::atomic<int> m_waiterCount{0};
    std::mutex m_waitersLock;
    Link* m_waiters = nullptr;
};
