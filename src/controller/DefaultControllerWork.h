// The program's own work for the controller's states. Configuration, the
// updater's version, the system's bitness, the product-id and device tables,
// the firmware choice and the plug-in package are the real thing. The drive
// layer and the update module are not part of this build yet: until they
// are, their operations write one log line and fail the way a missing drive
// or module would, so a run ends on the closing panel instead of pretending.
#pragma once

#include "controller/ControllerWork.h"
#include "tables/UrlDownloader.h"

#include <memory>
#include <string>
#include <vector>

class DefaultControllerWork : public ControllerWork {
public:
    DefaultControllerWork();
    ~DefaultControllerWork() override;

    [[nodiscard]] bool GetEnvironmentData(ControllerData& data, const std::filesystem::path& configFile,
                                          const std::filesystem::path& appFolder) override;
    [[nodiscard]] bool GetAppVersion(ControllerData& data) override;
    [[nodiscard]] bool IsOs32Bit() override;
    [[nodiscard]] bool GetXmlPidTable(ControllerData& data) override;
    // Administrator rights are root's: the effective user id 0.
    [[nodiscard]] bool IsUserAdmin() override;

    void ApplyStorageRegistryAdjustment(ControllerData& data) override;
    [[nodiscard]] std::optional<AppState> DriveEnumerationScan(ControllerData& data) override;
    [[nodiscard]] AppState GetDeviceTableAndChooseFirmware(ControllerData& data) override;
    [[nodiscard]] bool DownloadPluginFiles(ControllerData& data) override;
    [[nodiscard]] AppState NextDriveUpdateState(ControllerData& data, AppState next) override;
    [[nodiscard]] AppState EraseLockedOutDrive(ControllerData& data) override;

    [[nodiscard]] bool IsModuleLoaded() const override;
    [[nodiscard]] bool LoadAndStartModule(ControllerData& data, QvFwChannelValues& channel) override;
    [[nodiscard]] bool SendDllDataInit(const QvFwChannelValues& channel) override;
    [[nodiscard]] bool SendDllUpdate(ControllerData& data) override;
    void WaitForModuleThread(ControllerData& data, uint32_t milliseconds) override;
    [[nodiscard]] bool ModuleReleasedAllMsgs() override;
    bool SendDllExit() override;
    [[nodiscard]] uint32_t WaitForModuleExit(ControllerData& data) override;
    bool ReleaseDllMsg(CQvFwUpdMsg* msg) override;

protected:
    // Sets up the drive manager for the product-id table's instance ids
    // (once per run); may throw ProgramException.
    virtual void CreateDriveManager(const std::vector<std::string>& instanceIds);
    // The current drive's volumes as the user knows them.
    [[nodiscard]] virtual std::vector<std::string> CurrentVolumeLetters(ControllerData& data);

    // The downloader for the configured network check; the configuration
    // must have been read.
    const UrlDownloader& Downloader(const ControllerData& data);

private:
    std::unique_ptr<UrlDownloader> m_downloader;
};
