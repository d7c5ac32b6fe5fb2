// Guards for tests of waking: a thread that was never woken, or a condition
// that never comes true, ends the test after ten seconds instead of hanging
// the run. Correct code never comes near the bound.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

inline constexpr std::chrono::seconds kWakeGuard{10};

// Yields until pred() holds; false when it still does not after the guard.
template <typename Pred> bool Eventually(Pred pred)
{
    const auto limit = std::chrono::steady_clock::now() + kWakeGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A thread whose Join waits at most the guard; one still blocked by then
// stops the test program with a message.
class GuardedThread {
public:
    template <typename F> explicit GuardedThread(F body) : m_done(std::async(std::launch::async, std::move(body))) {}
    ~GuardedThread() { Join(); }
    GuardedThread(const GuardedThread&) = delete;
    GuardedThread& operator=(const GuardedThread&) = delete;
    GuardedThread(GuardedThread&&) = default;

    void Join()
    {
        if (!m_done.valid())
            return;
        if (m_done.wait_for(kWakeGuard) != std::future_status::ready) {
            std::fprintf(stderr, "a waiting thread was never woken\n");
            std::abort();
        }
        m_done.get();
    }

private:
    std::future<void> m_done;
};
