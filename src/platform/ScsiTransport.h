// Opens disks for SCSI pass-through by the device path the device tree gives
// them. The Linux transport talks SG_IO to an sg node; the simulated one
// answers from simulated drives. Drive code receives a transport by reference
// and never knows which one it has.
#pragma once

#include "platform/ScsiDisk.h"

#include <memory>
#include <string>

namespace platform {

class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;

    // Opens the disk for reading and writing. Null when that fails, with the
    // system error (errno value) in `error`; `error` is 0 on success.
    [[nodiscard]] virtual std::unique_ptr<ScsiDisk> Open(const std::string& devicePath, int& error) = 0;
};

} // namespace platform
