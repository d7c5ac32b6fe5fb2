// The program's own work for the controller's states. Configuration, the
// updater's version, the system's bitness, the product-id and device tables,
// the firmware choice, the plug-in package, the drive scans and the update
// module are the real thing. The device backend (real devices or a simulated
// system) is made once, from the configuration, right after it is read; the
// drive manager is built on it when the product-id table has been read, and
// the update module reaches the drive through the same backend. Both are
// deleted with this object.
#pragma once

#include "controller/ControllerWork.h"
#include "controller/DriveScanner.h"
#include "platform/PlatformBackend.h"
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
    [[nodiscard]] int EraseAndFormat(ControllerData& data, const std::string& volumeLabel) override;

    // The drive answers an inquiry (a drive without firmware or the no-disk
    // device shows no disk and is not asked), the image's SHA-256 is the
    // device table's, and the battery: on mains, without a battery or
    // without anyone to ask, one log line and the flash goes on.
    [[nodiscard]] unsigned CheckBeforeFlash(ControllerData& data) override;
    [[nodiscard]] bool IsModuleLoaded() const override;
    [[nodiscard]] bool LoadAndStartModule(ControllerData& data, QvFwChannelValues& channel) override;
    [[nodiscard]] bool SendDllDataInit(const QvFwChannelValues& channel) override;
    [[nodiscard]] bool SendDllUpdate(ControllerData& data) override;
    [[nodiscard]] bool TakeReadyForUnload(ControllerData& data, const CQvFwUpdMsg& msg) override;
    void FinishModuleRun(ControllerData& data) override;
    bool ReleaseDllMsg(CQvFwUpdMsg* msg) override;

    // The device backend made from the configuration; null before it was
    // read (or when it could not be made).
    platform::PlatformBackend* Backend() const { return m_backend.get(); }

    // What the update module reaches the drive through; it must outlive
    // this object. Without one the module's disk calls fail.
    void UseModuleBackend(platform::PlatformBackend* backend);

protected:
    // Sets up the drive manager for the product-id table's instance ids on
    // the backend, replacing one made earlier; may throw ProgramException.
    virtual void CreateDriveManager(const std::vector<std::string>& instanceIds);
    // The current drive's volumes as the user knows them: the mount points
    // of its file systems. Empty for a drive that shows no disk.
    [[nodiscard]] virtual std::vector<std::string> CurrentVolumeLetters(ControllerData& data);
    // Stops the maker's companion services before the drive is taken
    // off-line.
    virtual void StopCompanionServices();

    // The downloader for the configured network check; the configuration
    // must have been read.
    const UrlDownloader& Downloader(const ControllerData& data);

private:
    // Takes the sleep/shutdown inhibitor lock; without one (no logind) one
    // log line, and the update goes on.
    void HoldOffSleep();
    // The backend the module writes through (the machine whose power counts).
    [[nodiscard]] platform::PlatformBackend* ModuleBackend() const;
    // CheckBeforeFlash's steps: true when the flash may go on.
    [[nodiscard]] bool DriveStillAnswers(const ControllerData& data);
    [[nodiscard]] bool BatteryHoldsOut(const ControllerData& data);
    // The scans over the controller's fields, the backend, the product-id
    // table and the record store; false (logged) when one of them is missing.
    [[nodiscard]] std::optional<DriveScanner> MakeScanner(ControllerData& data, const char* operation);

    std::unique_ptr<UrlDownloader> m_downloader;
    // The drive manager refers to it: the destructor deletes the manager
    // (when this object made it) before the backend goes.
    std::unique_ptr<platform::PlatformBackend> m_backend;
    bool m_createdDriveMgr = false;

    // The update module (DefaultControllerWorkModule.cpp): its host, made
    // on the first load, and the control thread it started.
    std::unique_ptr<UpdateModuleHost> m_moduleHost;
    platform::PlatformBackend* m_moduleBackend = nullptr;
    uintptr_t m_startedThread = 0;
    // Held from DllUpdate to the module's end (and with this object at the
    // latest): the machine must not sleep or shut down mid-flash.
    std::unique_ptr<platform::PowerInhibit> m_inhibit;
    bool m_moduleStarted = false;
};
