// A counting semaphore. The framework uses it as its lock (initial 1,
// maximum 1) and as the wake signal of a message queue (one count per
// queued message); MultiLock waits for it together with events and timers.
#pragma once

#include "framework/CQvFwUpdWaitable.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>

class CQvFwUpdSemaphore final : public CQvFwUpdWaitable {
public:
    // Counts outside 0 <= initial <= maximum, maximum > 0, give a semaphore
    // that is not valid: every operation on it fails.
    CQvFwUpdSemaphore(int32_t initialCount, int32_t maximumCount);
    ~CQvFwUpdSemaphore() = default;

    [[nodiscard]] bool IsValid() const noexcept { return m_valid; }

    // Takes one count, waiting up to `milliseconds` (kInfinite: no limit).
    // False on time-out, on a failed wait ("CQvFwUpdSemaphore::Lock Failure")
    // and for a semaphore that is not valid.
    [[nodiscard]] bool Lock(uint32_t milliseconds = kInfinite);

    // Gives one count back; *previousCount gets the count before. False for
    // a semaphore that is not valid and when the count is at its maximum
    // ("CQvFwUpdSemaphore::Unlock Error").
    bool Unlock(int32_t* previousCount = nullptr);

    // Waits without time limit for any of 1 to 3 objects and returns the
    // index it took (see WaitForAny), or kWaitFailed: at once for more than
    // 3 objects ("CQvFwUpdSemaphore::MultiLock MaxWaitHandles Exceeded"),
    // otherwise "CQvFwUpdSemaphore::MultiLock Failure".
    [[nodiscard]] static int MultiLock(std::span<CQvFwUpdWaitable* const> objects);
    [[nodiscard]] static int MultiLock(std::initializer_list<CQvFwUpdWaitable*> objects)
    {
        return MultiLock(std::span(objects.begin(), objects.size()));
    }

private:
    bool TryAcquire() noexcept override;
    bool IsUsable() const noexcept override { return m_valid; }

    const int32_t m_maximum;
    const bool m_valid;
    std::atomic<int32_t> m_count;
};
