// The named mutex that keeps the updater to one running copy: an exclusive
// flock on a lock file named after the mutex, in a folder only this user can
// write to ($QV_RUNTIME_DIR; for root /run/qv-fwupdater; for others
// $XDG_RUNTIME_DIR, else /tmp/qv-fwupdater-<uid>). The kernel drops the lock
// when its holder exits, however it exits, so a crashed copy never blocks
// the next start.
#pragma once

#include "platform/InstanceLock.h"

#include <filesystem>
#include <string>

class CQvFwUpdMutex {
public:
    static constexpr const char* kSingleInstanceName = "ZorvexUiFwAppMutexNameNew";
    // Room for the name, as the name buffer always had: longer names are cut.
    static constexpr size_t kMaxNameChars = 127;

    // Creates or opens the lock file; the mutex is not owned yet.
    explicit CQvFwUpdMutex(const std::string& name = kSingleInstanceName);
    CQvFwUpdMutex(const CQvFwUpdMutex&) = delete;
    CQvFwUpdMutex& operator=(const CQvFwUpdMutex&) = delete;

    // False when no lock file could be opened anywhere (a null handle).
    [[nodiscard]] bool IsValid() const noexcept { return m_lock.IsOpen(); }

    // Takes the mutex without waiting. False when another holder has it,
    // and on failure ("CQvFwUpdMutex::Lock Failure").
    [[nodiscard]] bool Lock();
    // Gives the mutex up. False when this object does not hold it or the
    // release fails ("CQvFwUpdMutex::Unlock Error").
    bool Unlock();

    const std::string& Name() const noexcept { return m_name; }
    const std::filesystem::path& LockFilePath() const noexcept { return m_lock.Path(); }

private:
    std::string m_name;
    platform::InstanceLock m_lock;
    bool m_owned = false;
};
