// The two halves of one SG_IO call that need no device: the header built from
// a request, and the result decoded from what the kernel wrote back.
#pragma once

#include "platform/ScsiDisk.h"

#include <scsi/sg.h>

namespace platform {

// The sense buffer must hold kScsiSenseBufferLength bytes and outlive the call.
// The request must have passed ValidateScsiRequest.
sg_io_hdr_t BuildSgIoHeader(const ScsiRequest& request, uint8_t* senseBuffer);

// ioctlResult and error are the ioctl's return value and errno right after it.
// The checks go in the order the kernel fills the fields: the call, the host
// (adapter) status, the driver status, then SCSI status and sense, then the
// residual.
ScsiResult DecodeSgIoResult(int ioctlResult, int error, const sg_io_hdr_t& header);

} // namespace platform
