/*
 * Carries the two send paths onto platform::ScsiDisk. SendPassThrough and SendSyncCommand send
 * once into the caller's memory. SendRetryingCommand copies through an AlignedBuffer, runs
 * SendPassThroughRetrying and turns the last send into a CommandResult through ResultCodeOf. The
 * retry loop reacts only to a CHECK CONDITION whose valid sense says NOT READY with the not-ready
 * additional code; it resends at once, or after a START STOP UNIT.
 */
#include "drives/ScsiPassThrough.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr std::align_val_t kBufferAlignment{64 * 1024};

// Zero-filled data buffer on a 64 KiB boundary; bridges that DMA straight
// from the page have never choked on it.
class AlignedBuffer {
public:
    explicit AlignedBuffer(size_t size) : m_size(size)
    {
        // With size zero nothing is allocated: Data stays null but Allocated reports true, so a
        // command without a data phase still goes ahead.
        if (size == 0)
            return;
        // The nothrow form yields null instead of throwing, which SendRetryingCommand reports as
        // ENOMEM.
        m_data = static_cast<uint8_t*>(::operator new(size, kBufferAlignment, std::nothrow));
        if (m_data != nullptr)
            std::memset(m_data, 0, size);
    }
    ~AlignedBuffer()
    {
        if (m_data != nullptr)
            ::operator delete(m_data, kBufferAlignment);
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    uint8_t* Data() { return m_data; }
    bool Allocated() const { return m_size == 0 || m_data != nullptr; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size;
};

bool IsNotReadyRetryable(const platform::ScsiResult& result)
{
    // All four checks must hold; a NOT READY without valid sense or without additional codes ends
    // the retries.
    return result.scsiStatus == platform::kScsiStatusCheckCondition && result.senseInfo.Valid() &&
           result.senseInfo.senseKey == scsi::kSenseKeyNotReady && result.senseInfo.hasAdditionalCodes &&
           result.senseInfo.asc == scsi::kAscNotReady;
}

void SendStartUnit(platform::ScsiDisk& disk)
{
    PassThroughRequest start;
    start.cdb = scsi::StartStopUnitCdb();
    // Whether the drive took it shows in the next send of the command.
    (void)disk.Send(start.ToScsiRequest());
}

} // namespace

bool SendPassThrough(platform::ScsiDisk& disk, PassThroughRequest& request)
{
    request.result = disk.Send(request.ToScsiRequest());
    return request.result.Delivered();
}

uint32_t ResultCodeOf(const platform::ScsiResult& result)
{
    switch (result.category) {
    case platform::ScsiCategory::Good:
        return 0;
    case platform::ScsiCategory::Status:
    case platform::ScsiCategory::Sense:
        return kScsiInvalidData;
    case platform::ScsiCategory::OsError:
        // An OS failure that carries no errno still comes out as EIO, so it never reads as
        // success.
        return result.osError != 0 ? static_cast<uint32_t>(result.osError) : static_cast<uint32_t>(EIO);
    case platform::ScsiCategory::TransportError:
        if (result.deviceGone)
            return ENODEV;
        // A gone device takes precedence over a time-out: a command that timed out on a device
        // that has gone reports ENODEV.
        return result.timedOut ? ETIMEDOUT : EIO;
    }
    // Reached only for a category value outside the listed cases.
    return EIO;
}

uint32_t SendPassThroughRetrying(platform::ScsiDisk& disk, PassThroughRequest& request, uint32_t& bytesReturned)
{
    for (int send = 1;; ++send) {
        request.result = disk.Send(request.ToScsiRequest());
        // With kMaxRetryingSends at 10, the tenth send ends the loop even while the drive is still
        // not ready, and its code is the one returned.
        if (!IsNotReadyRetryable(request.result) || send == kMaxRetryingSends)
            break;
        const uint8_t qualifier = request.result.senseInfo.ascq;
        // 04/01: the drive is on its way to ready, so the request is resent at once with no delay.
        if (qualifier == scsi::kAscqBecomingReady)
            continue;
        if (qualifier != scsi::kAscqInitializingCommandRequired)
            break;
        // 04/02 sends START STOP UNIT before the loop resends the request; any other qualifier
        // under the not-ready code has already left the loop.
        SendStartUnit(disk);
    }
    bytesReturned = request.result.bytesTransferred;
    return ResultCodeOf(request.result);
}

CommandResult SendRetryingCommand(platform::ScsiDisk& disk, const scsi::Cdb& cdb, platform::ScsiDirection direction,
                                  std::span<uint8_t> data, unsigned timeoutMs, TransferLength transfer)
{
    const size_t length = data.size();
    // Rounds up to a multiple of 8: 20 becomes 24, 24 stays 24 and 0 stays 0; the added bytes stay
    // zero.
    const size_t padded = transfer == TransferLength::PaddedTo8 ? (length + 7) / 8 * 8 : length;
    CommandResult result;
    AlignedBuffer buffer(padded);
    if (!buffer.Allocated()) {
        // Nothing was sent; the retrying family reports, it does not throw.
        result.transport = platform::OsErrorResult(ENOMEM);
        result.code = ENOMEM;
        return result;
    }
    // Only data-out copies in; for data-in the buffer starts zero-filled.
    if (direction == platform::ScsiDirection::ToDevice && length > 0)
        std::memcpy(buffer.Data(), data.data(), length);

    PassThroughRequest request;
    request.direction = direction;
    request.cdb = cdb;
    request.dataBuffer = buffer.Data();
    request.dataTransferLength = static_cast<uint32_t>(padded);
    request.timeoutMs = timeoutMs;

    uint32_t transferred = 0;
    result.code = SendPassThroughRetrying(disk, request, transferred);
    if (direction == platform::ScsiDirection::FromDevice) {
        // The whole length is copied back, so bytes the drive did not return arrive as zeros. The
        // min keeps padding bytes beyond length out of bytesReturned.
        if (length > 0)
            std::memcpy(data.data(), buffer.Data(), length);
        result.bytesReturned = static_cast<uint32_t>(std::min<size_t>(transferred, length));
    }
    // Sense and transport describe the last send of the retry loop only.
    result.sense = SenseRecord::FromResult(request.result);
    result.transport = request.result;
    return result;
}

SyncReply SendSyncCommand(platform::ScsiDisk& disk, const scsi::Cdb& cdb, uint32_t length)
{
    SyncReply reply;
    reply.data.assign(length, 0);
    PassThroughRequest request;
    request.direction = platform::ScsiDirection::FromDevice;
    request.cdb = cdb;
    request.dataBuffer = reply.data.data();
    request.dataTransferLength = length;
    reply.delivered = SendPassThrough(disk, request);
    reply.scsiStatus = request.ScsiStatus();
    // A call that was not delivered leaves an empty reply rather than the zero-filled one.
    reply.data.resize(reply.delivered ? request.result.bytesTransferred : 0);
    reply.transport = request.result;
    return reply;
}
