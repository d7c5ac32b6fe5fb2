// The kernel's scsi_debug disk for the guest tests: loaded with the given
// module options, found by its sg node, and unloaded again.
#pragma once

#include "platform/ScsiDisk.h"

#include <memory>
#include <string>

namespace vm {

class ScsiDebugDisk {
public:
    explicit ScsiDebugDisk(const std::string& options);
    ~ScsiDebugDisk();
    ScsiDebugDisk(const ScsiDebugDisk&) = delete;
    ScsiDebugDisk& operator=(const ScsiDebugDisk&) = delete;

    bool Ready() const { return !m_sg.empty(); }
    const std::string& SgPath() const { return m_sg; }
    // The SCSI device's sysfs folder (where "delete" is).
    const std::string& UnitDir() const { return m_unit; }
    // Sets one of the driver's parameters while it is loaded.
    [[nodiscard]] bool Set(const char* parameter, const std::string& value) const;
    std::unique_ptr<platform::ScsiDisk> Open() const;

private:
    bool FindUnit();

    bool m_loaded = false;
    std::string m_sg;
    std::string m_unit;
};

} // namespace vm
