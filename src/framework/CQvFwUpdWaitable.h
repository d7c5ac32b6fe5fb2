// Something a thread can wait for, alone or together with up to two others:
// the base of CQvFwUpdSemaphore, CQvFwUpdEvent, CQvFwUpdTimer and a message
// queue's CQvFwUpdWakeSemaphore.
//
// Each object keeps its own state in atomics, so signalling one that nobody
// waits for costs no lock. A thread that has to block registers with every
// object it waits for and sleeps on a POSIX semaphore of its own; whichever
// object changes posts it once, and the thread takes the lowest-numbered
// signal on offer. Nothing polls: a timer's due time is the sleep's deadline.
//
// The list of waiters is guarded by a lock of the object's own, or by its
// owner's lock when the object only ever changes under that lock (the queue's
// wake semaphore): then a waiter and a change never miss each other without
// any fence on the change's side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

    struct Waiter;

    // Waiters to wake, gathered under a lock and woken when the list goes
    // out of scope, after the lock has been let go: a thread that wakes does
    // not run into the lock it just left, and nothing of the object is
    // touched any more by then.
    class WakeList {
    public:
        WakeList() noexcept;
        ~WakeList();
        WakeList(const WakeList&) = delete;
        WakeList& operator=(const WakeList&) = delete;

    private:
        friend class CQvFwUpdWaitable;
        static constexpr size_t kCapacity = 4;
        std::shared_ptr<Waiter> m_waiters[kCapacity];
        size_t m_count = 0;
    };

protected:
    CQvFwUpdWaitable() noexcept : m_listLock(&m_ownListLock) {}
    // The object changes only while its owner holds ownerLock.
    explicit CQvFwUpdWaitable(std::mutex& ownerLock) noexcept : m_listLock(&ownerLock) {}
    // Nobody may be waiting for an object while it is destroyed.
    ~CQvFwUpdWaitable() = default;

    // Takes the signal if the object is signalled right now.
    virtual bool TryAcquire() noexcept = 0;
    // False for an object that could not be set up (a null handle).
    virtual bool IsUsable() const noexcept { return true; }
    // When the object becomes signalled by time alone, if it will.
    virtual std::optional<Clock::time_point> SignalDeadline() const noexcept { return std::nullopt; }

    // An object with a lock of its own calls this after every change that
    // may signal it or move its deadline. The change must be a seq_cst
    // atomic operation made before the call: that pairs with the
    // registration of a waiter so that one of the two always sees the other.
    void WakeWaiters() noexcept
    {
        // The common case: nobody is asleep.
        if (m_waiterCount.load() != 0)
            PostWaiters();
    }
    // An object guarded by its owner's lock calls this, with that lock held,
    // after every change that may signal it.
    void CollectWaiters(WakeList& wake) noexcept
    {
        if (m_waiterCount.load(std::memory_order_relaxed) != 0)
            GatherWaiters(wake);
    }

private:
    struct Link;
    class Registration;

    static int TryEach(std::span<CQvFwUpdWaitable* const> objects) noexcept;
    static int Block(std::span<CQvFwUpdWaitable* const> objects, std::optional<Clock::time_point> limit);
    void Register(Link& link) noexcept;
    void Unregister(Link& link) noexcept;
    void PostWaiters() noexcept;
    // With the list lock held.
    void GatherWaiters(WakeList& wake) noexcept;

    std::atomic<int> m_waiterCount{0};
    std::mutex* const m_listLock;
    Link* m_waiters = nullptr;
    std::mutex m_ownListLock;
};
