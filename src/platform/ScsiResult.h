// What one SCSI pass-through came back with: everything the transport knows
// (system error, host and driver status, SCSI status, sense bytes, residual)
// and the one category a caller decides on. The Linux and the simulated
// transports both build it from the same raw completion, so a sense key means
// the same thing whichever backend answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// The sense buffer every request offers the device.
inline constexpr size_t kScsiSenseBufferLength = 64;

// SCSI status bytes the layers above look at.
inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;
inline constexpr uint8_t kScsiStatusBusy = 0x08;
inline constexpr uint8_t kScsiStatusCommandTerminated = 0x22;

// Host (adapter) status values the Linux SCSI midlayer reports.
inline constexpr uint8_t kHostOk = 0x00;
inline constexpr uint8_t kHostNoConnect = 0x01; // the device is gone
inline constexpr uint8_t kHostBusBusy = 0x02;
inline constexpr uint8_t kHostTimeOut = 0x03;
inline constexpr uint8_t kHostBadTarget = 0x04;
inline constexpr uint8_t kHostAbort = 0x05;
inline constexpr uint8_t kHostError = 0x07;
inline constexpr uint8_t kHostReset = 0x08;

// Driver status (low four bits); 0x08 only says that sense data came back.
inline constexpr uint8_t kDriverOk = 0x00;
inline constexpr uint8_t kDriverTimeout = 0x06;
inline constexpr uint8_t kDriverSense = 0x08;

// Ordered from the least to the most serious: a result carries the highest
// category that applies (an OS error outranks a transport error, which
// outranks a sense reply, which outranks a bare status).
enum class ScsiCategory {
    Good,           // status GOOD, nothing else to report
    Status,         // non-GOOD status without usable sense (BUSY, RESERVATION CONFLICT, ...)
    Sense,          // CHECK CONDITION (or COMMAND TERMINATED) with sense data
    TransportError, // host or driver status says the command did not complete on the wire
    OsError,        // the pass-through call itself failed (errno)
};

const char* ScsiCategoryName(ScsiCategory category);

enum class SenseFormat { None, Fixed, Descriptor };

// Sense key, additional sense code and qualifier from either sense format.
// Fields the device did not return stay 0 and their "has" flag false.
struct SenseInfo {
    SenseFormat format = SenseFormat::None;
    bool deferred = false; // response code 0x71 / 0x73: about an earlier command
    uint8_t senseKey = 0;
    bool hasAdditionalCodes = false;
    uint8_t asc = 0;
    uint8_t ascq = 0;

    bool Valid() const { return format != SenseFormat::None; }
};

// Reads only the bytes given, and of those only as many as the sense data
// itself says it holds (fixed format: 8 + additional length).
SenseInfo ParseSense(std::span<const uint8_t> sense);

// The raw outcome of one pass-through as a transport sees it.
struct ScsiCompletion {
    int osError = 0; // errno when the call failed, else 0
    uint8_t hostStatus = kHostOk;
    uint8_t driverStatus = kDriverOk;
    uint8_t scsiStatus = kScsiStatusGood;
    std::span<const uint8_t> sense; // the bytes the device wrote
    int32_t residual = 0;           // bytes of the data transfer not done
    uint32_t dataLength = 0;        // bytes the request asked to move
};

struct ScsiResult {
    ScsiCategory category = ScsiCategory::Good;
    int osError = 0;
    uint8_t hostStatus = kHostOk;
    uint8_t driverStatus = kDriverOk;
    uint8_t scsiStatus = kScsiStatusGood;
    std::array<uint8_t, kScsiSenseBufferLength> sense{};
    uint8_t senseLength = 0; // bytes of `sense` the device wrote
    SenseInfo senseInfo;
    int32_t residual = 0;          // as reported
    uint32_t bytesTransferred = 0; // request length minus residual, never more than the request
    bool deviceGone = false;       // unplugged or detached: no point in retrying
    bool timedOut = false;

    bool Ok() const { return category == ScsiCategory::Good; }
    // True when the device answered (with whatever status): the call and the
    // transport worked.
    bool Delivered() const { return category != ScsiCategory::OsError && category != ScsiCategory::TransportError; }
    // One line for a log: "sense 02/04/01 (status 0x02)", "os error 19", ...
    std::string Describe() const;
};

// The one decoder both transports use. The sense length is capped at the
// buffer, a negative or oversized residual at the request length.
ScsiResult DecodeScsiCompletion(const ScsiCompletion& completion);

// A result for a request refused before it reached any device.
ScsiResult OsErrorResult(int error);

} // namespace platform
