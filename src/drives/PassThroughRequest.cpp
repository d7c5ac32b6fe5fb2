/*
 * Converts a filled request into the platform's ScsiRequest form.
 */
#include "drives/PassThroughRequest.h"

platform::ScsiRequest PassThroughRequest::ToScsiRequest() const
{
    platform::ScsiRequest request;
    request.direction = direction;
    request.cdb = cdb.Bytes();
    // A null buffer or zero length leaves request.data unset, so no data phase is requested.
    if (dataBuffer != nullptr && dataTransferLength > 0)
        request.data = std::span<uint8_t>(dataBuffer, dataTransferLength);
    request.timeoutMs = timeoutMs;
    return request;
}
