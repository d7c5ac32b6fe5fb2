// Everything below the drive code that differs between the real system and
// the simulation: the device tree, the volumes, the SCSI transport, the
// service manager, the disks' block devices and the clock.
// CreatePlatformBackend is the one place that knows both backends; everything
// above receives a PlatformBackend by reference.
#pragma once

#include "platform/BlockDevices.h"
#include "platform/Clock.h"
#include "platform/DeviceTree.h"
#include "platform/PowerManager.h"
#include "platform/ScsiTransport.h"
#include "platform/ServiceManager.h"
#include "platform/VolumeManager.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

// The configuration's "DeviceBackend": the real devices, or simulated drives.
enum class DeviceBackend { Linux, Sim };

class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;

    virtual DeviceTree& Devices() = 0;
    virtual VolumeManager& Volumes() = 0;
    virtual ScsiTransport& Transport() = 0;
    virtual BlockDevices& Blocks() = 0;
    virtual Clock& Time() = 0;
    virtual ServiceManager& Services() = 0;
    virtual PowerManager& Power() = 0;
};

// The Linux backend, or the simulation built from the scenario file (an
// empty path gives a simulation without any device). With a state file the
// simulated drives start as the last run left them and are kept there when
// the backend goes. Null, with the reason in `error`, when the scenario or
// the state cannot be read.
[[nodiscard]] std::unique_ptr<PlatformBackend> CreatePlatformBackend(DeviceBackend kind,
                                                                     const std::filesystem::path& scenarioFile,
                                                                     std::string& error,
                                                                     const std::filesystem::path& stateFile = {});

} // namespace platform
