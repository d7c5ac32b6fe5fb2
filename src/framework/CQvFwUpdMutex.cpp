/*
 * Wraps a platform instance lock so that the mutex is taken without waiting and given back only by
 * the object that took it. Both failure paths report through ReportSyncFailure.
 */
#include "framework/CQvFwUpdMutex.h"

#include "framework/SyncFailure.h"

#include <algorithm>
#include <cerrno>

CQvFwUpdMutex::CQvFwUpdMutex(const std::string& name) : m_name(name.substr(0, kMaxNameChars))
{
    // The name becomes one file name, whatever it holds.
    std::string fileName = m_name;
    // A '/' would turn the name into a path into a sub-folder; replacing it keeps one file in one
    // folder, e.g. "a/b" becomes "a_b.lock".
    std::replace(fileName.begin(), fileName.end(), '/', '_');
    (void)m_lock.Open(fileName + ".lock");
}

bool CQvFwUpdMutex::Lock()
{
    switch (m_lock.TryLock()) {
    case platform::InstanceLock::Outcome::Taken:
        m_owned = true;
        return true;
    case platform::InstanceLock::Outcome::HeldElsewhere:
        return false;
    case platform::InstanceLock::Outcome::Failed:
        break;
    }
    ReportSyncFailure("CQvFwUpdMutex::Lock Failure");
    return false;
}

bool CQvFwUpdMutex::Unlock()
{
    if (!m_owned) {
        // No system call failed here, so errno is set to give the reported failure a reason.
        errno = EPERM;
        ReportSyncFailure("CQvFwUpdMutex::Unlock Error");
        return false;
    }
    if (!m_lock.Unlock()) {
        ReportSyncFailure("CQvFwUpdMutex::Unlock Error");
        return false;
    }
    m_owned = false;
    return true;
}
