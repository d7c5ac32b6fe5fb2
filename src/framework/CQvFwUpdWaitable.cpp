#include "framework/CQvFwUpdWaitable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

// Registers one waiter with every object of a wait and takes it off again,
// also when the wait ends by an exception.
class CQvFwUpdWaitable::Registration {
public:
    Registration(std::span<CQvFwUpdWaitable* const> objects, Waiter& waiter) : m_objects(objects)
    {
        for (size_t i = 0; i < objects.size(); ++i) {
            m_links[i].waiter = &waiter;
            objects[i]->Register(m_links[i]);
            m_registered = i + 1;
        }
    }
    ~Registration()
    {
        for (size_t i = 0; i < m_registered; ++i)
            m_objects[i]->Unregister(m_links[i]);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::span<CQvFwUpdWaitable* const> m_objects;
    std::array<Link, kMaxWaitObjects> m_links;
    size_t m_registered = 0;
};

int CQvFwUpdWaitable::WaitForAny(std::span<CQvFwUpdWaitable* const> objects, uint32_t milliseconds)
{
    const bool usable = std::all_of(objects.begin(), objects.end(), [](const CQvFwUpdWaitable* o) {
        return o != nullptr && o->IsUsable();
    });
    if (objects.empty() || objects.size() > kMaxWaitObjects || !usable) {
        errno = EINVAL;
        return kWaitFailed;
    }
    // Most waits find something already signalled: no registration then.
    if (const int index = TryEach(objects); index >= 0)
        return index;
    if (milliseconds == 0)
        return kWaitTimeout;

    std::optional<Clock::time_point> limit;
    if (milliseconds != kInfinite)
        limit = Clock::now() + std::chrono::milliseconds(milliseconds);
    try {
        return Block(objects, limit);
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return kWaitFailed;
    }
}

int CQvFwUpdWaitable::TryEach(std::span<CQvFwUpdWaitable* const> objects) noexcept
{
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->TryAcquire())
            return static_cast<int>(i);
    return -1;
}

int CQvFwUpdWaitable::Block(std::span<CQvFwUpdWaitable* const> objects, std::optional<Clock::time_point> limit)
{
    Waiter waiter;
    const Registration registration(objects, waiter);
    for (;;) {
        // Clear the flag before looking: a signal that comes after the look
        // sets it again, one that came before it is seen by the look.
        {
            const std::lock_guard lock(waiter.mutex);
            waiter.woken = false;
        }
        if (const int index = TryEach(objects); index >= 0)
            return index;

        const Clock::time_point now = Clock::now();
        if (limit && now >= *limit)
            return kWaitTimeout;
        std::optional<Clock::time_point> wakeAt = limit;
        for (const CQvFwUpdWaitable* o : objects)
            if (const auto due = o->SignalDeadline())
                wakeAt = wakeAt ? std::min(*wakeAt, *due) : *due;

        std::unique_lock lock(waiter.mutex);
        if (wakeAt)
            waiter.wake.wait_until(lock, *wakeAt, [&] { return waiter.woken; });
        else
            waiter.wake.wait(lock, [&] { return waiter.woken; });
    }
}

void CQvFwUpdWaitable::Register(Link& link) noexcept
{
    const std::lock_guard lock(m_waitersLock);
    link.prev = nullptr;
    link.next = m_waiters;
    if (m_waiters != nullptr)
        m_waiters->prev = &link;
    m_waiters = &link;
    m_waiterCount.fetch_add(1);
}

void CQvFwUpdWaitable::Unregister(Link& link) noexcept
{
    const std::lock_guard lock(m_waitersLock);
    if (link.prev != nullptr)
        link.prev->next = link.next;
    else
        m_waiters = link.next;
    if (link.next != nullptr)
        link.next->prev = link.prev;
    m_waiterCount.fetch_sub(1);
}

void CQvFwUpdWaitable::WakeWaiters() noexcept
{
    // The common case on a busy queue: the consumer is not asleep.
    if (m_waiterCount.load() == 0)
        return;
    // A waiter unregisters under m_waitersLock, so each one stays alive
    // until this loop, its notify included, is done with it.
    const std::lock_guard lock(m_waitersLock);
    for (Link* link = m_waiters; link != nullptr; link = link->next) {
        {
            const std::lock_guard waiterLock(link->waiter->mutex);
            link->waiter->woken = true;
        }
        link->waiter->wake.notify_one();
    }
}
