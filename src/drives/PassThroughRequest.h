// One SCSI pass-through request as the command layer fills it: direction,
// CDB, data buffer and length, time-out; after the send, everything the
// transport reported (SCSI status, up to 64 sense bytes, host and driver
// status, residual).
#pragma once

#include "drives/ScsiWire.h"
#include "platform/ScsiDisk.h"

#include <cstdint>

// Every command gets 20 s unless its own rule says otherwise (UNMAP).
inline constexpr unsigned kDefaultScsiTimeoutMs = 20000;

struct PassThroughRequest {
    platform::ScsiDirection direction = platform::ScsiDirection::None;
    scsi::Cdb cdb;
    uint8_t* dataBuffer = nullptr; // owned by the caller
    uint32_t dataTransferLength = 0;
    unsigned timeoutMs = kDefaultScsiTimeoutMs;

    // Filled by each send.
    platform::ScsiResult result;

    uint8_t ScsiStatus() const { return result.scsiStatus; }
    platform::ScsiRequest ToScsiRequest() const;
};
