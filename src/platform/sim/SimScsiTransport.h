// The simulated transport: simulated drives attached under device paths.
// Opening a path gives a handle on that drive; a drive detached or marked
// removed can no longer be opened, and handles still open on it fail.
#pragma once

#include "platform/ScsiTransport.h"
#include "platform/sim/SimScsiDrive.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class SimScsiTransport : public ScsiTransport {
public:
    void Attach(const std::string& devicePath, std::shared_ptr<SimScsiDrive> drive);
    // The drive is unplugged: handles on it see the device gone from now on.
    void Detach(const std::string& devicePath);
    std::shared_ptr<SimScsiDrive> DriveAt(const std::string& devicePath) const;

    std::unique_ptr<ScsiDisk> Open(const std::string& devicePath, int& error) override;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<SimScsiDrive>> m_drives;
};

} // namespace platform
