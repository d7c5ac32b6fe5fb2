// A lock that one process at a time holds: an exclusive flock on a lock file
// in a folder only this user can write to ($QV_RUNTIME_DIR; for root
// /run/qv-fwupdater; for others $XDG_RUNTIME_DIR, else
// /tmp/qv-fwupdater-<uid>). The kernel drops the lock when its holder exits,
// however it exits, so a crashed holder never blocks the next one.
#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

namespace platform {

class InstanceLock {
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };

    // Opens the lock file `fileName` (a plain name) in the first folder fit
    // for it, creating the file when missing: never through a link, never a
    // FIFO or anything but a regular file of this user. False with errno
    // set when no folder gave one (EINVAL for a name with a "/").
    [[nodiscard]] bool Open(const std::string& fileName);
    bool IsOpen() const noexcept { return m_fd.Get() >= 0; }
    const std::filesystem::path& Path() const noexcept { return m_path; }

    // Takes the lock without waiting. HeldElsewhere when another open lock
    // file (of this process or another) holds it; Failed with errno set
    // (EBADF when nothing is open).
    [[nodiscard]] Outcome TryLock();
    // Gives the lock up; false with errno set.
    [[nodiscard]] bool Unlock();

private:
    UniqueFd m_fd;
    std::filesystem::path m_path;
};

} // namespace platform
