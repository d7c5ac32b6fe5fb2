// The two ways a command reaches the drive. The synchronous family sends once
// into the caller's buffer and reports whether the call went through; its
// callers throw when it did not. The retrying family sends through its own
// zero-filled, 64 KiB-aligned buffer padded to a multiple of 8 bytes, sends
// again while the drive is becoming ready, never throws, and returns a result
// code with the sense data.
#pragma once

#include "drives/PassThroughRequest.h"
#include "drives/SenseRecord.h"
#include "platform/ScsiDisk.h"

#include <cstdint>
#include <span>
#include <vector>

// Result codes of the retrying family: 0, a system error (errno value), or
// this one when the drive answered with a non-GOOD status or a reply that
// fails its checks.
inline constexpr uint32_t kScsiInvalidData = 13;

// Sends of one command while the drive says it is becoming ready.
inline constexpr int kMaxRetryingSends = 10;

// The outcome of a retrying-family command.
struct [[nodiscard]] CommandResult {
    uint32_t code = 0;
    SenseRecord sense;
    uint32_t bytesReturned = 0;     // data-in bytes the drive actually returned
    platform::ScsiResult transport; // the last send as the transport saw it

    bool Ok() const { return code == 0; }
};

// The outcome of a synchronous-family command.
struct [[nodiscard]] SyncReply {
    bool delivered = false; // false: the call failed and the caller throws
    uint8_t scsiStatus = 0;
    std::vector<uint8_t> data; // exactly the bytes the drive returned
    platform::ScsiResult transport;
};

// One send; true when the command reached the drive and it answered (with any
// status). Status and sense are in request.result.
[[nodiscard]] bool SendPassThrough(platform::ScsiDisk& disk, PassThroughRequest& request);

// Sends the request, again at once while the drive answers NOT READY 04/01
// (becoming ready), and after a START STOP UNIT while it answers NOT READY
// 04/02 (initializing command required); at most kMaxRetryingSends sends of
// the request. Returns the code of the last send.
[[nodiscard]] uint32_t SendPassThroughRetrying(platform::ScsiDisk& disk, PassThroughRequest& request,
                                               uint32_t& bytesReturned);

// The result code a send comes to. A command the transport lost (time-out,
// host error, device gone) is an error, never success.
[[nodiscard]] uint32_t ResultCodeOf(const platform::ScsiResult& result);

enum class TransferLength { PaddedTo8, Exact };

// A retrying-family command with its own aligned buffer. Data-out bytes are
// copied from `data`; data-in bytes are copied back into `data` (all of it:
// what the drive did not return reads as zero).
[[nodiscard]] CommandResult SendRetryingCommand(platform::ScsiDisk& disk, const scsi::Cdb& cdb,
                                                platform::ScsiDirection direction, std::span<uint8_t> data,
                                                unsigned timeoutMs = kDefaultScsiTimeoutMs,
                                                TransferLength transfer = TransferLength::PaddedTo8);

// A synchronous data-in command of the exact length.
[[nodiscard]] SyncReply SendSyncCommand(platform::ScsiDisk& disk, const scsi::Cdb& cdb, uint32_t length);
