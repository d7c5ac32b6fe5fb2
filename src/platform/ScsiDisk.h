// One open disk that takes SCSI commands: the handle a drive operation opens,
// uses for its few commands and closes again.
#pragma once

#include "platform/ScsiResult.h"

#include <cstdint>
#include <span>

namespace platform {

enum class ScsiDirection {
    None,       // no data phase
    ToDevice,   // data-out: the buffer is sent
    FromDevice, // data-in: the buffer is filled
};

struct ScsiRequest {
    ScsiDirection direction = ScsiDirection::None;
    std::span<const uint8_t> cdb; // 1 to 16 bytes
    std::span<uint8_t> data;      // empty for ScsiDirection::None
    unsigned timeoutMs = 0;       // must be set: a command without a time-out can hang the bus
};

// EINVAL for a request that no transport should send (no CDB or one longer
// than 16 bytes, data without a direction or a direction without data, no
// time-out); 0 otherwise.
[[nodiscard]] int ValidateScsiRequest(const ScsiRequest& request);

class ScsiDisk {
public:
    virtual ~ScsiDisk() = default;

    // Sends one command and waits for it to finish (or time out). The sense
    // bytes come back in the result; data-in lands in request.data.
    [[nodiscard]] virtual ScsiResult Send(const ScsiRequest& request) = 0;
};

} // namespace platform
