// The program's own work for the controller's states. Configuration, the
// updater's version, the system's bitness, the product-id and device tables,
// the firmware choice, the plug-in package and the update module are the
// real thing. The drive layer is not part of this build yet: until it is,
// its operations write one log line and fail the way a missing drive would,
// so a run ends on the closing panel instead of pretending.
#pragma once

#include "controller/ControllerWork.h"
#include "tables/UrlDownloader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class UpdateModuleHost;

namespace platform {
class PlatformBackend;
}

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

    // What the update module reaches the drive through; it must outlive
    // this object. Without one the module's disk calls fail.
    void UseModuleBackend(platform::PlatformBackend* backend);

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

    // The update module (DefaultControllerWorkModule.cpp): its host, made
    // on the first load, and the control thread it started.
    std::unique_ptr<UpdateModuleHost> m_moduleHost;
    platform::PlatformBackend* m_moduleBackend = nullptr;
    uintptr_t m_startedThread = 0;
    bool m_moduleStarted = false;
};
