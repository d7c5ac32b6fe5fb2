/*
 * Checks a SCSI request's shape before any transport sends it: EINVAL on the first broken rule,
 * else 0.
 */
#include "platform/ScsiDisk.h"

#include <cerrno>

namespace platform {

int ValidateScsiRequest(const ScsiRequest& request)
{
    if (request.cdb.empty() || request.cdb.size() > 16)
        return EINVAL;
    if ((request.direction == ScsiDirection::None) != request.data.empty())
        return EINVAL;
    if (request.timeoutMs == 0)
        return EINVAL;
    return 0;
}

} // namespace platform
