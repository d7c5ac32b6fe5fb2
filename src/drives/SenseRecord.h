// The sense data and SCSI status every command of the retrying family hands
// back, success or not, so callers can look at sense key and codes after a
// failure. Always in fixed format: a drive that answered in descriptor format
// has its key and codes moved to bytes 2, 12 and 13, where callers look.
#pragma once

#include "platform/ScsiResult.h"

#include <array>
#include <cstdint>

struct SenseRecord {
    std::array<uint8_t, 18> bytes{};
    uint8_t scsiStatus = 0;

    uint8_t SenseKey() const { return bytes[2] & 0x0F; }
    uint8_t AdditionalSenseCode() const { return bytes[12]; }
    uint8_t Qualifier() const { return bytes[13]; }

    static SenseRecord FromResult(const platform::ScsiResult& result);
};
