/*
 * Translates a ScsiRequest into the sg_io_hdr_t for SG_IO, and turns the header the kernel filled
 * in back into a ScsiCompletion for DecodeScsiCompletion. The header points into the request's CDB
 * and data and into the caller's sense buffer, so all three must live until the ioctl returns.
 */
#include "platform/linux/SgIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

sg_io_hdr_t BuildSgIoHeader(const ScsiRequest& request, uint8_t* senseBuffer)
{
    sg_io_hdr_t header;
    // Zeroing the header leaves every field not set below at zero, including flags and
    // iovec_count.
    std::memset(&header, 0, sizeof header);
    // The sg driver requires 'S' as the interface id.
    header.interface_id = 'S';
    switch (request.direction) {
    case ScsiDirection::None:
        header.dxfer_direction = SG_DXFER_NONE;
        break;
    case ScsiDirection::ToDevice:
        header.dxfer_direction = SG_DXFER_TO_DEV;
        break;
    case ScsiDirection::FromDevice:
        header.dxfer_direction = SG_DXFER_FROM_DEV;
        break;
    }
    // The request's validation must ensure that the CDB length fits the unsigned char field.
    header.cmd_len = static_cast<unsigned char>(request.cdb.size());
    // The kernel only reads the CDB; the header's field is just not const.
    header.cmdp = const_cast<unsigned char*>(request.cdb.data());
    header.mx_sb_len = static_cast<unsigned char>(kScsiSenseBufferLength);
    header.sbp = senseBuffer;
    header.dxfer_len = static_cast<unsigned>(request.data.size());
    // An empty transfer passes a null pointer with a length of zero.
    header.dxferp = request.data.empty() ? nullptr : request.data.data();
    header.timeout = request.timeoutMs;
    return header;
}

ScsiResult DecodeSgIoResult(int ioctlResult, int error, const sg_io_hdr_t& header)
{
    ScsiCompletion completion;
    // dataLength is the requested length, and the shortfall comes back separately as residual.
    completion.dataLength = header.dxfer_len;
    if (ioctlResult < 0) {
        // A failed ioctl that left errno at 0 still reports an error, EIO, so it never looks like
        // a success.
        completion.osError = error != 0 ? error : EIO;
        return DecodeScsiCompletion(completion);
    }
    completion.hostStatus = static_cast<uint8_t>(header.host_status);
    completion.driverStatus = static_cast<uint8_t>(header.driver_status);
    completion.scsiStatus = header.status;
    // The count of sense bytes written is capped at the buffer size before the span is made.
    const size_t senseWritten = std::min<size_t>(header.sb_len_wr, header.mx_sb_len);
    if (header.sbp != nullptr && senseWritten > 0)
        completion.sense = std::span<const uint8_t>(header.sbp, senseWritten);
    completion.residual = header.resid;
    return DecodeScsiCompletion(completion);
}

} // namespace platform
