// The decision, once the drive's device-table entry is known, whether its
// firmware can and should be updated: the updater must be the one the table
// was made for, the drive's current level must be one the table may update,
// and the drive must not carry newer firmware than the table offers.
#pragma once

#include <cstdint>
#include <string>

struct DeviceData;

// The drive as the scan found it. The no-disk device reports no firmware
// level: the choice gives it the one just below the offered firmware.
struct FirmwareChoiceDrive {
    bool m_isNoDiskDevice = false;
    uint32_t m_fwRevision = 0;
    std::string m_fwRevisionText;
    std::string m_productName;
};

enum class FirmwareChoiceNext {
    DownloadPlugin, // go on with the update
    WrongLevel,     // the drive's level is not one this table may update
    UpdateComplete, // stop with the result code
};

struct FirmwareChoice {
    FirmwareChoiceNext m_next = FirmwareChoiceNext::DownloadPlugin;
    // For UpdateComplete: 3 (this updater is not the one the table is for)
    // or 19 (the drive's firmware is newer than the offered one).
    unsigned m_resultCode = 0;
};

// appVersion is this updater's file version, tableUpdaterVersion the
// table's UpdaterVer; pidProductName the product-id table's name of the
// drive. Updates drive for the no-disk device.
[[nodiscard]] FirmwareChoice ChooseFirmware(const std::string& appVersion, const std::string& tableUpdaterVersion,
                                            const DeviceData& device, const std::string& pidProductName,
                                            FirmwareChoiceDrive& drive);

// Whether a SupportedFWVersion list names the firmware level. The list holds
// versions as drives report them ("1.010 1.011"); any character other than
// a digit or a dot separates them. Levels are compared as numbers, so
// "1.01" (1001) is not "1.010" (1010), and an entry that is no version
// names no level.
[[nodiscard]] bool SupportedLevelsInclude(const std::string& supportedFwVersions, uint32_t fwRevision);
