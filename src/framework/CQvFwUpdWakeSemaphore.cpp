/*
 * Takes one wake count by waiting on this semaphore alone.
 */
#include "framework/CQvFwUpdWakeSemaphore.h"

bool CQvFwUpdWakeSemaphore::Lock(uint32_t milliseconds)
{
    CQvFwUpdWaitable* const self = this;
    return WaitForAny(std::span(&self, 1), milliseconds) == 0;
}
