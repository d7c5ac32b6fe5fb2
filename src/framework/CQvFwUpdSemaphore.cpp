/*
 * Keeps the count in an atomic that TryAcquire and Unlock change by compare-and-swap, with no lock
 * around them. Lock and MultiLock wait through the waitable base's WaitForAny, and Unlock wakes
 * waiters after adding its count.
 */
#include "framework/CQvFwUpdSemaphore.h"

#include "framework/SyncFailure.h"

#include <cerrno>

CQvFwUpdSemaphore::CQvFwUpdSemaphore(int32_t initialCount, int32_t maximumCount)
    : m_maximum(maximumCount), m_valid(maximumCount > 0 && initialCount >= 0 && initialCount <= maximumCount),
      m_count(m_valid ? initialCount : 0)
{
}

bool CQvFwUpdSemaphore::TryAcquire() noexcept
{
    // On a failed exchange compare_exchange_weak reloads count, so the loop retries with the fresh
    // value and gives up once another taker has brought it to 0.
    int32_t count = m_count.load();
    while (count > 0)
        if (m_count.compare_exchange_weak(count, count - 1))
            return true;
    return false;
}

bool CQvFwUpdSemaphore::Lock(uint32_t milliseconds)
{
    if (!m_valid)
        return false;
    CQvFwUpdWaitable* const self = this;
    const int result = WaitForAny(std::span(&self, 1), milliseconds);
    if (result == kWaitFailed)
        ReportSyncFailure("CQvFwUpdSemaphore::Lock Failure");
    // Index 0 is this semaphore; a time-out or any other result gives false.
    return result == 0;
}

bool CQvFwUpdSemaphore::Unlock(int32_t* previousCount)
{
    if (!m_valid)
        return false;
    int32_t count = m_count.load();
    do {
        // Tested on every retry, since the count may have risen meanwhile: with maximum 1 and
        // count 1, Unlock fails with EOVERFLOW instead of raising the count to 2.
        if (count >= m_maximum) {
            errno = EOVERFLOW;
            ReportSyncFailure("CQvFwUpdSemaphore::Unlock Error");
            return false;
        }
    } while (!m_count.compare_exchange_weak(count, count + 1));
    if (previousCount != nullptr)
        *previousCount = count;
    WakeWaiters();
    return true;
}

int CQvFwUpdSemaphore::MultiLock(std::span<CQvFwUpdWaitable* const> objects)
{
    if (objects.size() > kMaxWaitObjects) {
        errno = EINVAL;
        ReportSyncFailure("CQvFwUpdSemaphore::MultiLock MaxWaitHandles Exceeded");
        return kWaitFailed;
    }
    const int result = WaitForAny(objects, kInfinite);
    if (result < 0) {
        ReportSyncFailure("CQvFwUpdSemaphore::MultiLock Failure");
        return kWaitFailed;
    }
    return result;
}
