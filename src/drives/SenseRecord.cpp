/*
 * Turns a platform SCSI result into an 18-byte fixed-format sense record plus SCSI status. Fixed
 * sense is copied as far as it fits. Descriptor sense is rebuilt from the parsed fields. With no
 * sense, the bytes stay zero.
 */
#include "drives/SenseRecord.h"

#include <algorithm>

SenseRecord SenseRecord::FromResult(const platform::ScsiResult& result)
{
    SenseRecord record;
    record.scsiStatus = result.scsiStatus;
    const platform::SenseInfo& info = result.senseInfo;
    switch (info.format) {
    case platform::SenseFormat::None:
        break;
    case platform::SenseFormat::Fixed:
        // The copied bytes stop at the shorter of the sense length and 18, and the remaining bytes
        // stay zero.
        std::copy_n(result.sense.begin(), std::min<size_t>(result.senseLength, record.bytes.size()),
                    record.bytes.begin());
        // Bytes past the sense data's own length are not sense.
        record.bytes[12] = info.asc;
        record.bytes[13] = info.ascq;
        break;
    case platform::SenseFormat::Descriptor:
        // Response code 0x71 marks deferred sense and 0x70 current. Byte 7 = 10 makes bytes 8 to
        // 17 the additional sense.
        record.bytes[0] = info.deferred ? 0x71 : 0x70;
        record.bytes[2] = info.senseKey;
        record.bytes[7] = 10;
        record.bytes[12] = info.asc;
        record.bytes[13] = info.ascq;
        break;
    }
    return record;
}
