// SCSI pass-through on Linux: SG_IO on the disk's sg node. The sg node is
// opened read-write, because a read-only sg handle filters out the vendor
// commands and WRITE BUFFER; the block node (/dev/sdX) would need
// CAP_SYS_RAWIO for them, so the device tree hands out sg nodes.
#pragma once

#include "platform/ScsiTransport.h"

namespace platform {

class LinuxScsiTransport : public ScsiTransport {
public:
    std::unique_ptr<ScsiDisk> Open(const std::string& devicePath, int& error) override;
};

} // namespace platform
