#include "tables/FirmwareChoice.h"

#include "tables/DeviceData.h"
#include "tables/TableValues.h"

#include <string_view>

namespace {

constexpr unsigned kResultUpdaterOutdated = 3;
constexpr unsigned kResultDriveNewer = 19;

bool IsVersionCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

// Only the updater the table was made for may use it; a newer one is
// refused as well. Compared as numbers ("2.1.0.07" is "2.1.0.7"); a text
// that is not four numbers matches nothing, an empty one included.
bool SameUpdaterVersion(const std::string& appVersion, const std::string& tableUpdaterVersion)
{
    const auto app = ParseFileVersion(appVersion);
    const auto table = ParseFileVersion(tableUpdaterVersion);
    return app && table && *app == *table;
}

} // namespace

bool SupportedLevelsInclude(const std::string& supportedFwVersions, uint32_t fwRevision)
{
    std::string_view rest = supportedFwVersions;
    while (!rest.empty()) {
        size_t length = 0;
        while (length < rest.size() && IsVersionCharacter(rest[length]))
            ++length;
        if (length > 0) {
            const auto level = ParseFirmwareVersionText(rest.substr(0, length));
            if (level && *level == fwRevision)
                return true;
            rest.remove_prefix(length);
        } else {
            rest.remove_prefix(1);
        }
    }
    return false;
}

FirmwareChoice ChooseFirmware(const std::string& appVersion, const std::string& tableUpdaterVersion,
                              const DeviceData& device, const std::string& pidProductName, FirmwareChoiceDrive& drive)
{
    if (!SameUpdaterVersion(appVersion, tableUpdaterVersion))
        return {FirmwareChoiceNext::UpdateComplete, kResultUpdaterOutdated};

    if (!device.m_supportedFwVersions.empty() && !drive.m_fwRevisionText.empty() &&
        !SupportedLevelsInclude(device.m_supportedFwVersions, drive.m_fwRevision))
        return {FirmwareChoiceNext::WrongLevel, 0};

    // An offer of the drive's own level goes ahead; only an older one stops.
    if (device.m_newFwVersion < drive.m_fwRevision)
        return {FirmwareChoiceNext::UpdateComplete, kResultDriveNewer};

    if (drive.m_isNoDiskDevice) {
        // It reports no level of its own: it is offered the table's
        // firmware as one step newer than what it carries.
        drive.m_fwRevision = device.m_newFwVersion > 0 ? device.m_newFwVersion - 1 : 0;
        drive.m_fwRevisionText = FirmwareVersionText(drive.m_fwRevision);
        drive.m_productName = pidProductName;
    }
    return {FirmwareChoiceNext::DownloadPlugin, 0};
}
