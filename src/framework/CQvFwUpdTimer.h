// A one-shot, auto-reset timer that can be waited for like the other
// synchronisation objects: it becomes signalled when its due time has come,
// and the wait that takes the signal disarms it.
#pragma once

#include "framework/CQvFwUpdWaitable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

class CQvFwUpdTimer final : public CQvFwUpdWaitable {
public:
    CQvFwUpdTimer() = default;
    ~CQvFwUpdTimer() = default;

    // Arms (or re-arms) the timer to be due `milliseconds` from now.
    void Set(uint32_t milliseconds) noexcept;
    void Cancel() noexcept { m_due.store(kNotArmed); }

private:
    static constexpr Clock::rep kNotArmed = std::numeric_limits<Clock::rep>::max();

    bool TryAcquire() noexcept override;
    std::optional<Clock::time_point> SignalDeadline() const noexcept override;

    std::atomic<Clock::rep> m_due{kNotArmed};
};
