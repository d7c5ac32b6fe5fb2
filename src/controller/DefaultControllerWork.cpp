#include "controller/DefaultControllerWork.h"

#include "controller/ControllerData.h"
#include "controller/DeviceTableLoader.h"
#include "controller/PidTableLoader.h"
#include "controller/UpdateModuleHost.h"
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdSupport.h"
#include "framework/SupportFunctions.h"
#include "framework/TextFormat.h"
#include "tables/FirmwareChoice.h"
#include "tables/PluginInstaller.h"

#include <unistd.h>

namespace {

// The drive layer comes with a later part of the program; until then every
// run that needs it ends here, logged.
void LogNotBuilt(const char* operation, const char* what)
{
    WriteLogIfOpen(
        FormatText("*** SW_ERROR *** CUpdateController::%s - %s is not part of this build", operation, what));
}

constexpr const char* kDriveLayer = "the drive layer";

} // namespace

DefaultControllerWork::DefaultControllerWork() = default;
DefaultControllerWork::~DefaultControllerWork() = default;

const UrlDownloader& DefaultControllerWork::Downloader(const ControllerData& data)
{
    if (!m_downloader)
        m_downloader = std::make_unique<UrlDownloader>(data.m_env.m_connectivityCheckUrl);
    return *m_downloader;
}

bool DefaultControllerWork::GetEnvironmentData(ControllerData& data, const std::filesystem::path& configFile,
                                               const std::filesystem::path& appFolder)
{
    m_downloader.reset();
    return ::GetEnvironmentData(configFile, appFolder, data.m_env);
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
    return ::geteuid() == 0;
}

void DefaultControllerWork::ApplyStorageRegistryAdjustment(ControllerData&)
{
    LogNotBuilt("ApplyStorageRegistryAdjustment", "adjusting the USB storage driver");
}

std::optional<AppState> DefaultControllerWork::DriveEnumerationScan(ControllerData& data)
{
    LogNotBuilt("DriveEnumerationScan", kDriveLayer);
    data.m_resultCode = kResultUpdateFailed;
    return AppState::AppStUpdateComplete;
}

AppState DefaultControllerWork::GetDeviceTableAndChooseFirmware(ControllerData& data)
{
    DeviceTableLoader loader(data, Downloader(data), CurrentVolumeLetters(data));
    if (!loader.GetXmlDeviceTable(static_cast<int>(data.m_drive.m_pid)))
        return AppState::AppStUpdateComplete;

    FirmwareChoiceDrive drive{data.m_isNoDiskDevice, data.m_drive.m_fwRevision, data.m_drive.m_fwRevisionText,
                              data.m_drive.m_productName};
    const FirmwareChoice choice = ChooseFirmware(data.m_appVersion, data.m_devTable->UpdaterVersion(), data.m_device,
                                                 data.m_pidData.m_pidProductName, drive);
    data.m_drive.m_fwRevision = drive.m_fwRevision;
    data.m_drive.m_fwRevisionText = drive.m_fwRevisionText;
    data.m_drive.m_productName = drive.m_productName;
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
    request.m_pluginZipFile = device.m_pluginZipFile;
    request.m_unzipExe = env.m_unzipExe;
    request.m_fwFileUrl = device.m_fwFileUrl;
    request.m_fwFile = device.m_fwFile;
    request.m_versionsBinUrl = device.m_versionsBinUrl;
    request.m_versionsBinFile = device.m_versionsBinFile;
    request.m_versionsBinFile64 = device.m_versionsBinFile64;
    request.m_bridgeType = data.m_bridgeType;
    request.m_networkUp = env.m_networkUp != 0;
    request.m_fwSha256 = device.m_fwFileSha256;

    int resultCode = 0;
    if (PluginInstaller(Downloader(data)).DownloadPluginFiles(request, resultCode))
        return true;
    data.m_resultCode = static_cast<unsigned>(resultCode);
    return false;
}

AppState DefaultControllerWork::NextDriveUpdateState(ControllerData& data, AppState)
{
    LogNotBuilt("NextDriveUpdateState", kDriveLayer);
    data.m_resultCode = kResultUpdateFailed;
    return AppState::AppStUpdateComplete;
}

AppState DefaultControllerWork::EraseLockedOutDrive(ControllerData& data)
{
    LogNotBuilt("m_fStDriveLockedOut", kDriveLayer);
    data.m_resultCode = kResultUpdateFailed;
    return AppState::AppStUpdateComplete;
}

void DefaultControllerWork::CreateDriveManager(const std::vector<std::string>&) {}

std::vector<std::string> DefaultControllerWork::CurrentVolumeLetters(ControllerData&)
{
    return {};
}
