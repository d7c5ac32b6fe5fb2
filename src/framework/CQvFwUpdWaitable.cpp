#include "framework/CQvFwUpdWaitable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <semaphore.h>

// One blocked thread. Shared between the thread and whoever is waking it, so
// that a wake can be delivered after the object's list has been let go: the
// thread may have found its signal by then and left.
struct CQvFwUpdWaitable::Waiter {
    Waiter() { ::sem_init(&sleep, 0, 0); }
    ~Waiter() { ::sem_destroy(&sleep); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Set by the first wake after the thread last looked: later wakes need
    // not post again.
    std::atomic<bool> woken{false};
    sem_t sleep;
};

// One waiter's place in one object's list.
struct CQvFwUpdWaitable::Link {
    std::shared_ptr<Waiter> waiter;
    Link* prev = nullptr;
    Link* next = nullptr;
};

// Registers one waiter with every object of a wait and takes it off again,
// also when the wait ends by an exception.
class CQvFwUpdWaitable::Registration {
public:
    Registration(std::span<CQvFwUpdWaitable* const> objects, const std::shared_ptr<Waiter>& waiter) : m_objects(objects)
    {
        for (size_t i = 0; i < objects.size(); ++i) {
            m_links[i].waiter = waiter;
            objects[i]->Register(m_links[i]);
        }
    }
    ~Registration()
    {
        for (size_t i = 0; i < m_objects.size(); ++i)
            m_objects[i]->Unregister(m_links[i]);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::span<CQvFwUpdWaitable* const> m_objects;
    std::array<Link, kMaxWaitObjects> m_links;
};

namespace {

timespec ToTimespec(std::chrono::steady_clock::time_point t)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

} // namespace

int CQvFwUpdWaitable::WaitForAny(std::span<CQvFwUpdWaitable* const> objects, uint32_t milliseconds)
{
    const bool usable = std::all_of(objects.begin(), objects.end(),
                                    [](const CQvFwUpdWaitable* o) { return o != nullptr && o->IsUsable(); });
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
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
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
    const auto waiter = std::make_shared<Waiter>();
    const Registration registration(objects, waiter);
    for (;;) {
        // Clear the flag before looking: a signal that comes after the look
        // posts the semaphore, one that came before it is seen by the look.
        // With the fence in GatherWaiters this holds whatever memory order a
        // derived class changes and looks at its state with.
        waiter->woken.store(false);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (const int index = TryEach(objects); index >= 0)
            return index;

        if (limit && Clock::now() >= *limit)
            return kWaitTimeout;
        std::optional<Clock::time_point> wakeAt = limit;
        for (const CQvFwUpdWaitable* o : objects)
            if (const auto due = o->SignalDeadline())
                wakeAt = wakeAt ? std::min(*wakeAt, *due) : *due;

        // A post left over from an earlier round only costs one more look.
        int rc;
        if (wakeAt) {
            const timespec until = ToTimespec(*wakeAt);
            rc = ::sem_clockwait(&waiter->sleep, CLOCK_MONOTONIC, &until);
        } else {
            rc = ::sem_wait(&waiter->sleep);
        }
        if (rc != 0 && errno != EINTR && errno != ETIMEDOUT)
            return kWaitFailed;
    }
}

void CQvFwUpdWaitable::Register(Link& link) noexcept
{
    const std::lock_guard lock(*m_listLock);
    link.prev = nullptr;
    link.next = m_waiters;
    if (m_waiters != nullptr)
        m_waiters->prev = &link;
    m_waiters = &link;
    m_waiterCount.fetch_add(1);
}

void CQvFwUpdWaitable::Unregister(Link& link) noexcept
{
    const std::lock_guard lock(*m_listLock);
    if (link.prev != nullptr)
        link.prev->next = link.next;
    else
        m_waiters = link.next;
    if (link.next != nullptr)
        link.next->prev = link.prev;
    m_waiterCount.fetch_sub(1);
}

void CQvFwUpdWaitable::PostWaiters() noexcept
{
    WakeList wake;
    const std::lock_guard lock(*m_listLock);
    GatherWaiters(wake);
}

void CQvFwUpdWaitable::GatherWaiters(WakeList& wake) noexcept
{
    // Pairs with the fence in Block: a waiter that clears its flag after
    // the exchange below sees the change that came before this call.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (Link* link = m_waiters; link != nullptr; link = link->next) {
        if (link->waiter->woken.exchange(true))
            continue;
        if (wake.m_count < WakeList::kCapacity)
            wake.m_waiters[wake.m_count++] = link->waiter;
        else
            ::sem_post(&link->waiter->sleep); // more waiters than room: wake this one right away
    }
}

CQvFwUpdWaitable::WakeList::WakeList() noexcept = default;

CQvFwUpdWaitable::WakeList::~WakeList()
{
    for (size_t i = 0; i < m_count; ++i)
        ::sem_post(&m_waiters[i]->sleep);
}
