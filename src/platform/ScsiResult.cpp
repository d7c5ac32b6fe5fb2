/*
 * Turns the raw outcome of a SCSI pass-through into a ScsiResult. DecodeScsiCompletion copies the
 * status fields and sense bytes and parses the sense with ParseSense. It then picks one category,
 * checking the OS error first, the host and driver status next and the SCSI status last.
 * OsErrorResult sends a completion holding only an errno through the same decoder, and Describe
 * turns a result into a log line chosen by its category.
 */
#include "platform/ScsiResult.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

// Sense response codes once the top bit is masked off: 0x70/0x71 use the fixed layout, 0x72/0x73
// the descriptor layout.
constexpr uint8_t kSenseFixedCurrent = 0x70;
constexpr uint8_t kSenseFixedDeferred = 0x71;
constexpr uint8_t kSenseDescriptorCurrent = 0x72;
constexpr uint8_t kSenseDescriptorDeferred = 0x73;

// ENODEV and ENXIO from the pass-through call set deviceGone.
bool IsDeviceGoneError(int error)
{
    return error == ENODEV || error == ENXIO;
}

} // namespace

const char* ScsiCategoryName(ScsiCategory category)
{
    switch (category) {
    case ScsiCategory::Good:
        return "good";
    case ScsiCategory::Status:
        return "status";
    case ScsiCategory::Sense:
        return "sense";
    case ScsiCategory::TransportError:
        return "transport error";
    case ScsiCategory::OsError:
        return "os error";
    }
    return "unknown";
}

SenseInfo ParseSense(std::span<const uint8_t> sense)
{
    SenseInfo info;
    if (sense.empty())
        return info;
    // Bit 7 is dropped, so a fixed-format buffer with that bit set still matches 0x70 or 0x71.
    const uint8_t responseCode = sense[0] & 0x7F;
    switch (responseCode) {
    case kSenseFixedCurrent:
    case kSenseFixedDeferred: {
        if (sense.size() < 3)
            return info;
        info.format = SenseFormat::Fixed;
        info.deferred = responseCode == kSenseFixedDeferred;
        info.senseKey = sense[2] & 0x0F;
        // The additional length says how much of the fixed layout is real;
        // some bridges pad short sense with stale bytes.
        size_t usable = sense.size();
        // Byte 7 is the additional length: in a 64-byte buffer, byte 7 = 10 gives usable 18, while
        // byte 7 = 4 gives 12, too short to reach byte 12, so no additional codes.
        if (sense.size() >= 8)
            usable = std::min(usable, size_t{8} + sense[7]);
        if (usable >= 14) {
            info.hasAdditionalCodes = true;
            info.asc = sense[12];
            info.ascq = sense[13];
        } else if (usable >= 13) {
            info.hasAdditionalCodes = true;
            info.asc = sense[12];
        }
        return info;
    }
    case kSenseDescriptorCurrent:
    case kSenseDescriptorDeferred:
        if (sense.size() < 2)
            return info;
        info.format = SenseFormat::Descriptor;
        info.deferred = responseCode == kSenseDescriptorDeferred;
        info.senseKey = sense[1] & 0x0F;
        if (sense.size() >= 4) {
            info.hasAdditionalCodes = true;
            info.asc = sense[2];
            info.ascq = sense[3];
        }
        return info;
    default:
        return info;
    }
}

ScsiResult DecodeScsiCompletion(const ScsiCompletion& completion)
{
    ScsiResult r;
    r.osError = completion.osError;
    r.hostStatus = completion.hostStatus;
    r.driverStatus = completion.driverStatus;
    r.scsiStatus = completion.scsiStatus;
    r.residual = completion.residual;

    // Sense longer than the 64-byte buffer is cut, which keeps the length within uint8_t, and only
    // the copied bytes are parsed.
    const size_t senseLength = std::min(completion.sense.size(), r.sense.size());
    std::copy_n(completion.sense.begin(), senseLength, r.sense.begin());
    r.senseLength = static_cast<uint8_t>(senseLength);
    r.senseInfo = ParseSense(std::span<const uint8_t>(r.sense.data(), senseLength));

    // A failed call outranks everything else; status and residual are still copied, but
    // bytesTransferred stays 0.
    if (completion.osError != 0) {
        r.category = ScsiCategory::OsError;
        r.deviceGone = IsDeviceGoneError(completion.osError);
        r.timedOut = completion.osError == ETIMEDOUT;
        return r;
    }

    // Only the low four bits count, and 0x08 (sense returned) is not trouble, so driver status
    // 0x08 with host OK goes on to the SCSI status check.
    const uint8_t driverCode = completion.driverStatus & 0x0F;
    const bool driverTrouble = driverCode != kDriverOk && driverCode != kDriverSense;
    if (completion.hostStatus != kHostOk || driverTrouble) {
        // Whatever reached the buffer is not to be trusted: report no data.
        r.category = ScsiCategory::TransportError;
        r.deviceGone = completion.hostStatus == kHostNoConnect || completion.hostStatus == kHostBadTarget;
        r.timedOut = completion.hostStatus == kHostTimeOut || driverCode == kDriverTimeout;
        return r;
    }

    // A zero or negative residual counts as everything done, and a larger one is capped at the
    // request: with dataLength 512, residual 200 gives 312 bytes and residual 900 gives 0.
    const uint32_t notDone =
        completion.residual <= 0 ? 0u : std::min(static_cast<uint32_t>(completion.residual), completion.dataLength);
    r.bytesTransferred = completion.dataLength - notDone;

    const bool checkCondition =
        completion.scsiStatus == kScsiStatusCheckCondition || completion.scsiStatus == kScsiStatusCommandTerminated;
    // CHECK CONDITION without parseable sense falls to Status, since its status byte is not GOOD.
    if (checkCondition && r.senseInfo.Valid())
        r.category = ScsiCategory::Sense;
    else if (completion.scsiStatus != kScsiStatusGood)
        r.category = ScsiCategory::Status;
    else
        r.category = ScsiCategory::Good;
    return r;
}

ScsiResult OsErrorResult(int error)
{
    ScsiCompletion completion;
    completion.osError = error;
    return DecodeScsiCompletion(completion);
}

std::string ScsiResult::Describe() const
{
    char text[160];
    // Each case prints only the fields its category makes meaningful, and for a transport error
    // deviceGone is named ahead of timedOut.
    switch (category) {
    case ScsiCategory::Good:
        std::snprintf(text, sizeof text, "good, %u bytes", bytesTransferred);
        break;
    case ScsiCategory::Status:
        std::snprintf(text, sizeof text, "status 0x%02X", scsiStatus);
        break;
    case ScsiCategory::Sense:
        std::snprintf(text, sizeof text, "sense %02X/%02X/%02X (status 0x%02X)", senseInfo.senseKey, senseInfo.asc,
                      senseInfo.ascq, scsiStatus);
        break;
    case ScsiCategory::TransportError:
        std::snprintf(text, sizeof text, "transport error (host 0x%02X, driver 0x%02X)%s", hostStatus, driverStatus,
                      deviceGone ? ", device gone" : (timedOut ? ", timed out" : ""));
        break;
    case ScsiCategory::OsError:
        std::snprintf(text, sizeof text, "os error %d%s", osError, deviceGone ? ", device gone" : "");
        break;
    }
    return text;
}

} // namespace platform
