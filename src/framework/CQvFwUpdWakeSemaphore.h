// The wake semaphore of a message queue: released once per queued message,
// always under the queue's lock, and taken by the queue's one consumer. Those
// two facts let both sides count with plain stores instead of the
// read-modify-write that a semaphore open to every thread needs on each
// message, and let the queue's lock order a sleeping consumer against a post.
#pragma once

#include "framework/CQvFwUpdWaitable.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CQvFwUpdWakeSemaphore final : public CQvFwUpdWaitable {
public:
    // ownerLock is the lock every Release is made under.
    explicit CQvFwUpdWakeSemaphore(std::mutex& ownerLock) noexcept : CQvFwUpdWaitable(ownerLock) {}
    ~CQvFwUpdWakeSemaphore() = default;

    // Adds one count; the owner's lock must be held. A consumer that is
    // asleep is put on `wake`, which wakes it after the lock is let go.
    // There is no maximum: the queue runs out of memory for messages long
    // before 2^63 releases.
    void Release(WakeList& wake) noexcept
    {
        m_released.store(m_released.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        CollectWaiters(wake);
    }

    // For the consumer: takes one count, waiting up to `milliseconds`
    // (kInfinite: no limit). False on time-out.
    [[nodiscard]] bool Lock(uint32_t milliseconds = kInfinite);

private:
    // Only the consumer takes, so reading and then storing its own count is
    // enough. Were a second thread to take as well, the worst it could do is
    // lose an increment of m_taken: a spare wake that finds nothing, never a
    // message left without one.
    bool TryAcquire() noexcept override
    {
        const uint64_t taken = m_taken.load(std::memory_order_relaxed);
        if (m_released.load(std::memory_order_acquire) == taken)
            return false;
        m_taken.store(taken + 1, std::memory_order_relaxed);
        return true;
    }

    // Apart, so that the consumer's stores do not take the posting thread's
    // cache line away from it on every message.
    alignas(64) std::atomic<uint64_t> m_released{0};
    alignas(64) std::atomic<uint64_t> m_taken{0};
};
