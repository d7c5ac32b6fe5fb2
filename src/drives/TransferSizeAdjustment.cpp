/*
 * Finds present disks whose instance id starts with a given prefix and raises each one's transfer
 * limit to kMaximumTransferLength. Each failure is logged as its own warning, and the loop goes on
 * to the next disk.
 */
#include "drives/TransferSizeAdjustment.h"

#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"

#include <cerrno>

namespace {

constexpr const char* kPrefix = "*** SW_WARNING *** CUpdateController::AddWindowsXferSizeHdRegEntry() - ";

// An empty prefix matches every id. An id shorter than a prefix never matches it.
bool HasPrefix(const std::string& id, const std::vector<std::string>& prefixes)
{
    for (const std::string& prefix : prefixes)
        if (id.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

} // namespace

void AddTransferSizeAdjustment(platform::DeviceTree& tree, const std::vector<std::string>& idPrefixes)
{
    for (const platform::DeviceNode& disk : tree.PresentDisks()) {
        if (!HasPrefix(disk.instanceId, idPrefixes))
            continue;
        const int error = tree.RaiseTransferLimit(disk, kMaximumTransferLength);
        // EOPNOTSUPP is skipped without a line, as is success.
        if (error == 0 || error == EOPNOTSUPP)
            continue;
        const std::string value = "max_sectors of " + disk.handle;
        WriteLogIfOpen(FormatText("%s Set of Register Value %s to 0x%X failed with error %ld", kPrefix, value.c_str(),
                                  kMaximumTransferLength, static_cast<long>(error)));
    }
}
