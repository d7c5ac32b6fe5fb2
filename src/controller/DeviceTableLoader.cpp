/*
 * Gets the signed, scrambled device table for one product id and copies the drive's entry into the
 * controller's data. GetXmlDeviceTable chooses between the kept copy and a fresh download and sets
 * the result code on each false path. ExtractDeviceData parses one file: it clears the current
 * table first and commits the device data only when the entry is found.
 */
#include "controller/DeviceTableLoader.h"

#include "controller/ControllerData.h"
#include "controller/RemoveOnExit.h"
#include "controller/ScrambledTable.h"
#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/ScrambleTableFile.h"
#include "tables/UrlDownloader.h"

#include "framework/SupportFunctions.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace {

constexpr const char* kGetPrefix = "*** SW_ERROR *** CUpdateController::GetXmlDeviceTable -";
constexpr const char* kExtractPrefix = "*** SW_ERROR *** CUpdateController::ExtractDeviceData -";

} // namespace

DeviceTableLoader::DeviceTableLoader(ControllerData& data, const UrlDownloader& downloader,
                                     std::vector<std::string> volumeLetters)
    : m_data(data), m_downloader(downloader), m_volumeLetters(std::move(volumeLetters))
{
}

bool DeviceTableLoader::GetXmlDeviceTable(int productId)
{
    EnvironmentData& env = m_data.m_env;
    // Unsigned only for the log's %4.4X, which prints product id 4660 as 0x1234.
    const auto pid = static_cast<unsigned>(productId);
    try {
        // In standalone mode the network is not asked here, so m_networkUp keeps its earlier
        // value, and that value later picks between result 4 and result 2.
        if (!env.m_standaloneMode)
            env.m_networkUp = m_downloader.NetworkConnectionIsUp() ? 1 : 0;

        bool keptRead = false;
        bool keptFound = false;
        if (FileExists(env.m_devTblFile.string())) {
            // The kept copy is read only while its signature still holds.
            keptRead = m_downloader.VerifyKeptFile(env.m_devTblFile, env.m_devTblSignedName, kGetPrefix) &&
                       ExtractDeviceData(env.m_devTblFile, productId, keptFound);
            // Standalone with a readable kept copy stops here. Online, the kept answer is only a
            // fallback for when the download fails.
            if (keptRead && env.m_standaloneMode)
                return keptFound;
            // An online run deletes a kept copy that failed its signature check or its parse,
            // together with its signature file. A standalone run leaves it in place.
            if (!keptRead && !env.m_standaloneMode)
                signing::RemoveWithSignature(env.m_devTblFile);
        }

        // The server's copy is fetched on every run: it may offer newer firmware.
        if (m_downloader.DownloadSignedFile(env.m_devTblUrl, env.m_devTblSignedName, env.m_devTblTempFile,
                                            m_downloader.Settings().maxTableBytes)) {
            bool found = false;
            // ExtractDeviceData cleared the current table first, so a failed parse here also drops
            // the kept copy's table. The run then ends with result 3 even when the kept copy was
            // good.
            if (!ExtractDeviceData(env.m_devTblTempFile, productId, found)) {
                WriteLogIfOpen(
                    FormatText("%s The downloaded Device Table failed to parse for PID 0x%4.4X", kGetPrefix, pid));
                m_data.m_resultCode = kResultUpdaterOutdated;
                signing::RemoveWithSignature(env.m_devTblTempFile);
                return false;
            }
            // Renamed over the kept copy with its signature: if that fails,
            // the previous copy stays for runs without the server.
            if (!signing::RenameWithSignature(env.m_devTblTempFile, env.m_devTblFile))
                WriteLogIfOpen(FormatText(
                    "*** SW_WARNING *** CUpdateController::GetXmlDeviceTable - Rename of temp DeviceTable failed, "
                    "errno = %d",
                    errno));
            // Removed whether the rename worked or not. The table now held in memory is the
            // downloaded one.
            signing::RemoveWithSignature(env.m_devTblTempFile);
            return found;
        }

        if (keptRead)
            return keptFound;
        // Without any table the two failures are told apart by the network check: 4 when the
        // network was up, 2 when it was not.
        if (env.m_networkUp) {
            WriteLogIfOpen(FormatText("%s A download of the Device Table failed for PID 0x%4.4X", kGetPrefix, pid));
            m_data.m_resultCode = kResultDevTableDownloadFailed;
        } else {
            WriteLogIfOpen(FormatText("%s Internet is down, so the Device Table could not be downloaded for PID "
                                      "0x%4.4X",
                                      kGetPrefix, pid));
            m_data.m_resultCode = kResultNoInternet;
        }
        return false;
    } catch (...) {
        // Any exception, from the download, the signature check or the file calls, ends as result
        // 1.
        LogTableFetchException(kGetPrefix, env.m_devTblUrl);
    }
    m_data.m_resultCode = kResultStartupError;
    return false;
}

bool DeviceTableLoader::ExtractDeviceData(const std::filesystem::path& scrambledFile, int productId, bool& found)
{
    const EnvironmentData& env = m_data.m_env;
    const std::filesystem::path& plainFile = env.m_devTblPlainFile;
    // Cleared before anything else, so a failure below leaves neither the previous table nor its
    // entry current.
    found = false;
    m_data.m_devTable.reset();
    m_data.m_device.m_deviceEntry = nullptr;
    // Deletes the unscrambled file on every way out, an exception included.
    RemoveOnExit removePlain(plainFile);
    try {
        m_data.m_devTable = ReadScrambledTable<CDevTblMgr>(scrambledFile, plainFile, kExtractPrefix, [&] {
            return FormatText("%s Possible Bad DeviceTable, CDevTblMgr Constructor failed for local file %s, or "
                              "memory allocation failed",
                              kExtractPrefix, scrambledFile.c_str());
        });
        if (!m_data.m_devTable)
            return false;

        const DeviceFileLocations locations{env.m_serverUrl, env.m_refFolder, env.m_pluginFolder, env.m_os32Bit != 0};
        const DeviceTableDrive drive{m_data.m_isBricked,    m_data.m_isNoDiskDevice, m_data.m_pidData.m_pidProductName,
                                     m_data.m_serialNumber, m_data.m_fwRevisionText, m_volumeLetters};
        // The description is the drive's; the entry may rebuild it.
        DeviceData device = m_data.m_device;
        device.m_driveDescription = m_data.m_driveDescription;
        if (!FillDeviceData(*m_data.m_devTable, productId, scrambledFile.string(), locations, drive, device,
                            m_data.m_resultCode))
            return true;
        // Entry found: the copy is committed, and the bridge type and description are taken from
        // it.
        m_data.m_device = std::move(device);
        m_data.m_bridgeType = m_data.m_device.m_bridgeType;
        m_data.m_driveDescription = m_data.m_device.m_driveDescription;
        found = true;
        return true;
    } catch (...) {
        LogTableReadException(kExtractPrefix, scrambledFile);
    }
    return false;
}
