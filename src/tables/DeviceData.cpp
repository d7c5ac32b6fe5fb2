/*
 * Turns a parsed device table entry into the values the controller uses for one drive.
 * FillDeviceData looks up the product id and copies the entry's digests and sizes. It builds
 * server URLs by putting the configured base URL before the paths the table gives. Local paths
 * come from the configured folders: the image is named after its digest, and the module after its
 * name with ".so". PLX modules also get per-bitness data folders and names for versions1.bin. A
 * product missing from the table logs one line and returns result code 6.
 */
#include "tables/DeviceData.h"

#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/TableValues.h"

namespace {

constexpr const char* kPrefix = "*** SW_ERROR *** CUpdateController::ExtractDeviceData -";

// The closing panel's "firmware is up to date" result.
constexpr unsigned kResultDriveNotInTable = 6;

// The PLX module looks for its data files in a folder per system bitness.
std::filesystem::path PlxDataFolder(const DeviceFileLocations& locations, bool os32Bit)
{
    // On a 32-bit system the folder is <plugin>/data; otherwise it is <plugin>/x64/data.
    return os32Bit ? locations.m_pluginFolder / "data" : locations.m_pluginFolder / "x64" / "data";
}

// For example, the name "Drive X", volumes {"E", "/mnt/a"}, serial 123 and revision 1.2 give
// "Drive X (E:, /mnt/a)  SN: 123  v1.2". A device without a disk gives only the entry's product
// name and the serial.
std::string DriveDescription(const CDeviceEntry& entry, const DeviceTableDrive& drive)
{
    if (drive.m_isNoDiskDevice)
        return entry.m_productName + "  SN: " + drive.m_serialNumber;

    std::string description = drive.m_pidProductName;
    for (size_t i = 0; i < drive.m_volumeLetters.size(); ++i) {
        const std::string& volume = drive.m_volumeLetters[i];
        description += i == 0 ? " (" : ", ";
        description += volume;
        // A drive letter reads "E:"; a mount point is shown as it is.
        if (volume.size() == 1)
            description += ':';
    }
    if (!drive.m_volumeLetters.empty())
        description += ')';
    return description + "  SN: " + drive.m_serialNumber + "  v" + drive.m_fwRevisionText;
}

} // namespace

std::string FirmwareImageFileName(const std::string& sha256)
{
    // The digest passed IsSha256Text and was lower-cased when the table was read, so the name
    // holds only "fw-", the digest and ".img".
    return "fw-" + sha256 + ".img";
}

bool FillDeviceData(const CDevTblMgr& table, int productId, const std::string& tableFile,
                    const DeviceFileLocations& locations, const DeviceTableDrive& drive, DeviceData& data,
                    unsigned& resultCode)
{
    const CDeviceEntry* entry = table.Find(productId);
    if (entry == nullptr) {
        ApplicationLog::Instance().Write(FormatText("%s Lookup of PID 0x%X failed for local file %s", kPrefix,
                                                    static_cast<unsigned>(productId), tableFile.c_str()));
        resultCode = kResultDriveNotInTable;
        return false;
    }

    // The table reader accepts no entry without a decimal version.
    const auto newFwVersion = ParseFirmwareNumber(entry->m_fwVersion);
    if (!newFwVersion)
        ThrowAssertion("DeviceData", __LINE__);

    data.m_deviceEntry = entry;
    data.m_bridgeType = CDevTblMgr::BridgeTypeOf(entry->m_devicePluginName);
    // For kBridgeNone there is no pointer, and the earlier value stays.
    if (const std::string* required = table.RequiredModuleVersion(data.m_bridgeType))
        data.m_requiredModuleVersion = *required;
    data.m_devTableVersion = table.TableVersion();

    const std::string fwFileName = FirmwareImageFileName(entry->m_fwFileSha256);
    // m_serverUrl ends in "/", and the table's path follows it directly.
    data.m_fwFileUrl = locations.m_serverUrl + entry->m_fwFileUrl;
    data.m_fwFileSignedName = entry->m_fwFileUrl;
    data.m_fwFileSha256 = entry->m_fwFileSha256;
    data.m_fwFileSize = entry->m_fwFileSize;
    data.m_pluginZipSize = entry->m_devicePluginFileSize;
    if (data.m_bridgeType == kBridgePlx) {
        // The image goes to the running system's folder, but the versions1.bin paths are filled
        // for both bitnesses.
        data.m_fwFile = PlxDataFolder(locations, locations.m_os32Bit) / fwFileName;
        data.m_versionsBinUrl = locations.m_serverUrl + "Bin/PLX/versions1.bin";
        data.m_versionsBinFile = PlxDataFolder(locations, true) / "versions1.bin";
        data.m_versionsBinFile64 = PlxDataFolder(locations, false) / "versions1.bin";
    } else {
        data.m_fwFile = locations.m_pluginFolder / fwFileName;
    }

    data.m_newFwVersion = *newFwVersion;
    data.m_newFwVersionText = FirmwareVersionText(*newFwVersion);

    if (!drive.m_isBricked)
        data.m_driveDescription = DriveDescription(*entry, drive);

    data.m_supportedFwVersions = entry->m_supportedFwVersion;
    data.m_pluginZipUrl = locations.m_serverUrl + entry->m_devicePluginFileUrlWin;
    data.m_pluginZipSignedName = entry->m_devicePluginFileUrlWin;
    data.m_pluginZipFile = locations.m_refFolder / kPluginPackageFileName;
    data.m_pluginZipSha256 = entry->m_devicePluginFileSha256;
    // Update modules are shared libraries named after the module.
    data.m_moduleFile = locations.m_pluginFolder / (entry->m_devicePluginName + ".so");
    return true;
}
