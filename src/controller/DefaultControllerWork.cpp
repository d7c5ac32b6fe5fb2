#include "controller/DefaultControllerWork.h"
#include "platform/ProcessIdentity.h"

#include "controller/ControllerData.h"
#include "controller/DeviceTableLoader.h"
#include "controller/PidTableLoader.h"
#include "controller/UpdateModuleHost.h"
#include "drives/DriveMgr.h"
#include "drives/TransferSizeAdjustment.h"
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdSupport.h"
#include "framework/ProgramException.h"
#include "framework/SupportFunctions.h"
#include "framework/TextFormat.h"
#include "tables/DownloadLeftovers.h"
#include "tables/FirmwareChoice.h"
#include "tables/PluginInstaller.h"

namespace {

const char* BackendName(platform::DeviceBackend kind)
{
    return kind == platform::DeviceBackend::Sim ? "sim" : "linux";
}

// Where the scans may lead: the same states under the controller's names;
// `Next` is the state the caller named for success.
AppState ToAppState(DriveScanState state, AppState next)
{
    switch (state) {
    case DriveScanState::AppStNoDrive:
        return AppState::AppStNoDrive;
    case DriveScanState::AppStMultipleDrives:
        return AppState::AppStMultipleDrives;
    case DriveScanState::AppStDownloadDevTable:
        return AppState::AppStDownloadDevTable;
    case DriveScanState::AppStPasswordEntry:
        return AppState::AppStPasswordEntry;
    case DriveScanState::AppStDriveLockedOut:
        return AppState::AppStDriveLockedOut;
    case DriveScanState::AppStUpdateComplete:
        return AppState::AppStUpdateComplete;
    case DriveScanState::Next:
        break;
    }
    return next;
}

} // namespace

DefaultControllerWork::DefaultControllerWork() = default;

DefaultControllerWork::~DefaultControllerWork()
{
    // The drive manager's drives talk through our backend, which goes now.
    if (m_createdDriveMgr && DriveMgr::Exists() && &DriveMgr::Instance().Backend() == m_backend.get())
        DriveMgr::DeleteInstance();
}

const UrlDownloader& DefaultControllerWork::Downloader(const ControllerData& data)
{
    if (!m_downloader) {
        const EnvironmentData& env = data.m_env;
        // Root trusts only keys that root alone could have put there.
        signing::TrustedKeys keys = signing::TrustedKeys::WithFolder(env.m_keysFolder, platform::IsAdministrator());
        keys.AcceptUnsigned(env.m_acceptUnsigned);
        m_downloader = std::make_unique<UrlDownloader>(env.m_connectivityCheckUrl, env.m_download, std::move(keys));
    }
    return *m_downloader;
}

bool DefaultControllerWork::GetEnvironmentData(ControllerData& data, const std::filesystem::path& configFile,
                                               const std::filesystem::path& appFolder)
{
    m_downloader.reset();
    if (!::GetEnvironmentData(configFile, appFolder, data.m_env))
        return false;
    // Only one instance runs: whatever partial download is there, a killed
    // run left it.
    RemoveDownloadLeftovers(data.m_env);
    // One backend for the whole run: the drive manager and every scan use it.
    if (m_backend)
        return true;
    std::string error;
    m_backend = platform::CreatePlatformBackend(data.m_env.m_deviceBackend, data.m_env.m_simScenarioFile, error,
                                                data.m_env.m_simStateFile);
    if (!m_backend) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** CUpdateController::GetEnvironmentData - the %s device backend "
                                  "could not be set up: %s",
                                  BackendName(data.m_env.m_deviceBackend), error.c_str()));
        return false;
    }
    // A run killed while it formatted a drive left the automounter off it.
    m_backend->Blocks().RemoveLeftoverSuppressions();
    return true;
}

bool DefaultControllerWork::GetAppVersion(ControllerData& data)
{
    return GetAppVersionString(data.m_env.m_updaterFile.string(), data.m_appVersion);
}

bool DefaultControllerWork::IsOs32Bit()
{
    return CQvFwUpdSupport::IsOs32Bit();
}

bool DefaultControllerWork::GetXmlPidTable(ControllerData& data)
{
    PidTableLoader loader(data, Downloader(data),
                          [this](const std::vector<std::string>& instanceIds) { CreateDriveManager(instanceIds); });
    return loader.GetXmlPidTable();
}

bool DefaultControllerWork::IsUserAdmin()
{
    return platform::IsAdministrator();
}

void DefaultControllerWork::ApplyStorageRegistryAdjustment(ControllerData&)
{
    // The drive manager holds the product table's prefixes of the maker's
    // drives; without it there is nothing of the maker's to adjust.
    if (m_backend && DriveMgr::Exists())
        AddTransferSizeAdjustment(m_backend->Devices(), DriveMgr::Instance().IdPrefixes());
}

std::optional<DriveScanner> DefaultControllerWork::MakeScanner(ControllerData& data, const char* operation)
{
    std::optional<DriveScanner> scanner;
    const char* missing = !m_backend ? "no device backend" : !data.m_brickedStore ? "no record store" : nullptr;
    if (missing != nullptr) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** CUpdateController::%s - cannot scan: %s", operation, missing));
        return scanner;
    }
    scanner.emplace(
        data, *m_backend, [&data] { return data.m_pidTable.get(); }, data.m_env.m_pidTblPlainFile, *data.m_brickedStore,
        [this] { StopCompanionServices(); });
    return scanner;
}

std::optional<AppState> DefaultControllerWork::DriveEnumerationScan(ControllerData& data)
{
    std::optional<DriveScanner> scanner = MakeScanner(data, "DriveEnumerationScan");
    if (!scanner) {
        data.m_resultCode = kResultUpdateFailed;
        return AppState::AppStUpdateComplete;
    }
    const DriveScanState state = scanner->DriveEnumerationScan();
    // The first scan never answers "the caller's state": that would be no answer.
    if (state == DriveScanState::Next)
        return std::nullopt;
    return ToAppState(state, AppState::AppStUpdateComplete);
}

AppState DefaultControllerWork::GetDeviceTableAndChooseFirmware(ControllerData& data)
{
    DeviceTableLoader loader(data, Downloader(data), CurrentVolumeLetters(data));
    if (!loader.GetXmlDeviceTable(static_cast<int>(data.m_pid)))
        return AppState::AppStUpdateComplete;

    FirmwareChoiceDrive drive{data.m_isNoDiskDevice, data.m_fwRevision, data.m_fwRevisionText, data.m_productName};
    const FirmwareChoice choice = ChooseFirmware(data.m_appVersion, data.m_devTable->UpdaterVersion(), data.m_device,
                                                 data.m_pidData.m_pidProductName, drive);
    data.m_fwRevision = drive.m_fwRevision;
    data.m_fwRevisionText = drive.m_fwRevisionText;
    data.m_productName = drive.m_productName;
    switch (choice.m_next) {
    case FirmwareChoiceNext::DownloadPlugin:
        return AppState::AppStDownloadPlugin;
    case FirmwareChoiceNext::WrongLevel:
        return AppState::AppStWrongLevel;
    case FirmwareChoiceNext::UpdateComplete:
        break;
    }
    data.m_resultCode = choice.m_resultCode;
    return AppState::AppStUpdateComplete;
}

bool DefaultControllerWork::DownloadPluginFiles(ControllerData& data)
{
    const EnvironmentData& env = data.m_env;
    const DeviceData& device = data.m_device;
    PluginFilesRequest request;
    request.m_moduleFile = device.m_moduleFile;
    request.m_requiredModuleVersion = device.m_requiredModuleVersion;
    request.m_pluginFolder = env.m_pluginFolder;
    request.m_pluginTmpFolder = env.m_pluginTmpFolder;
    request.m_pluginZipUrl = device.m_pluginZipUrl;
    request.m_pluginZipSignedName = device.m_pluginZipSignedName;
    request.m_pluginZipFile = device.m_pluginZipFile;
    request.m_pluginZipSha256 = device.m_pluginZipSha256;
    request.m_unzipExe = env.m_unzipExe;
    request.m_fwFileUrl = device.m_fwFileUrl;
    request.m_fwFileSignedName = device.m_fwFileSignedName;
    request.m_fwFile = device.m_fwFile;
    request.m_versionsBinUrl = device.m_versionsBinUrl;
    request.m_versionsBinFile = device.m_versionsBinFile;
    request.m_versionsBinFile64 = device.m_versionsBinFile64;
    request.m_bridgeType = data.m_bridgeType;
    request.m_networkUp = env.m_networkUp != 0;
    request.m_fwSha256 = device.m_fwFileSha256;
    request.m_fwFileSize = device.m_fwFileSize;
    request.m_pluginZipSize = device.m_pluginZipSize;

    int resultCode = 0;
    if (PluginInstaller(Downloader(data)).DownloadPluginFiles(request, resultCode))
        return true;
    data.m_resultCode = static_cast<unsigned>(resultCode);
    return false;
}

AppState DefaultControllerWork::NextDriveUpdateState(ControllerData& data, AppState next)
{
    std::optional<DriveScanner> scanner = MakeScanner(data, "NextDriveUpdateState");
    if (!scanner) {
        data.m_resultCode = kResultUpdateFailed;
        return AppState::AppStUpdateComplete;
    }
    return ToAppState(scanner->NextDriveUpdateState(), next);
}

int DefaultControllerWork::EraseAndFormat(ControllerData&, const std::string& volumeLabel)
{
    DriveMgr& drives = DriveMgr::Instance();
    return static_cast<int>(drives.GetDrive(drives.CurrentKey()).EraseAndFormat(volumeLabel));
}

void DefaultControllerWork::CreateDriveManager(const std::vector<std::string>& instanceIds)
{
    if (!m_backend)
        ThrowUsageError("DefaultControllerWork", "CreateDriveManager", "no device backend.");
    // A table read again (a second start-up in one process) brings its own
    // prefixes: the manager built for the earlier one goes.
    if (DriveMgr::Exists())
        DriveMgr::DeleteInstance();
    m_createdDriveMgr = false;
    DriveMgr::CreateInstance(instanceIds, *m_backend);
    m_createdDriveMgr = true;
}

std::vector<std::string> DefaultControllerWork::CurrentVolumeLetters(ControllerData& data)
{
    // A drive without firmware and the no-disk device show no disk, so
    // there is no current drive to ask.
    if (data.m_isBricked || data.m_isNoDiskDevice || !DriveMgr::Exists())
        return {};
    try {
        return DriveMgr::Instance().CurrentVolumeLetters();
    } catch (const ProgramException& e) {
        // The description then shows no volumes; the drive's absence is the
        // verification scan's to find.
        WriteLogIfOpen(DescribeProgramException("*** SW_WARNING *** CUpdateController::CurrentVolumeLetters -", e));
    }
    return {};
}

void DefaultControllerWork::StopCompanionServices()
{
    // The backend's services: a simulated run never touches the machine's.
    if (m_backend)
        CQvFwUpdSupport(m_backend->Services(), m_backend->Time()).StopCompanionServices();
}
