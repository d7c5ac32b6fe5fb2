// A manual-reset event: once set, it stays signalled for every waiter until
// it is reset. The state machine's stop event is one.
#pragma once

#include "framework/CQvFwUpdWaitable.h"

#include <atomic>
#include <cstdint>

class CQvFwUpdEvent final : public CQvFwUpdWaitable {
public:
    explicit CQvFwUpdEvent(bool initiallySet = false) : m_set(initiallySet) {}
    ~CQvFwUpdEvent() = default;

    void SetEvent() noexcept;
    void ResetEvent() noexcept { m_set.store(false); }

    // Waits 2000 ms, whatever the argument says: callers have always got
    // that bound. True when the event is set. A failed wait reports
    // "CQvFwUpdEvent::WaitForEvent Failure".
    [[nodiscard]] bool WaitForEvent(uint32_t ignoredMilliseconds = kInfinite);

    static constexpr uint32_t kWaitMilliseconds = 2000;

private:
    bool TryAcquire() noexcept override { return m_set.load(); }

    std::atomic<bool> m_set;
};
