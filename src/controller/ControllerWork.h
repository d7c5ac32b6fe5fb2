// The work that the controller's states hand to the other parts of the
// program: configuration and tables, the drive scans, the package download,
// the update module. Each state calls one or a few of these and goes where
// the answer says; the state table itself stays in CUpdateController.
// DefaultControllerWork is the program's own implementation; tests put in
// one whose answers they choose.
#pragma once

#include "controller/AppState.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class CQvFwUpdMsg;
struct ControllerData;
struct QvFwChannelValues;

class ControllerWork {
public:
    virtual ~ControllerWork() = default;

    // Start-up checks (AppStInitialize), in the order the state makes them.
    // Each failure has written its own log line; the state adds its own.

    // Reads the configuration file into data.m_env and sets up the device
    // backend it names (real devices or a simulated system).
    [[nodiscard]] virtual bool GetEnvironmentData(ControllerData& data, const std::filesystem::path& configFile,
                                                  const std::filesystem::path& appFolder) = 0;
    // The updater executable's version text into data.m_appVersion.
    [[nodiscard]] virtual bool GetAppVersion(ControllerData& data) = 0;
    [[nodiscard]] virtual bool IsOs32Bit() = 0;
    // Fetches (or falls back to the kept copy of) the product-id table into
    // data.m_pidTable and data.m_instanceIds, and sets up the drive manager.
    [[nodiscard]] virtual bool GetXmlPidTable(ControllerData& data) = 0;
    [[nodiscard]] virtual bool IsUserAdmin() = 0;

    // The licence was accepted (AppStEULA): the storage driver's transfer
    // size for the maker's drives.
    virtual void ApplyStorageRegistryAdjustment(ControllerData& data) = 0;

    // AppStDetectDrives: exactly one drive of the maker, recorded in data.
    // One of AppStDownloadDevTable, AppStNoDrive, AppStMultipleDrives or
    // AppStUpdateComplete (result code set); none when the scan has no answer.
    [[nodiscard]] virtual std::optional<AppState> DriveEnumerationScan(ControllerData& data) = 0;

    // AppStDownloadDevTable: the device table for the drive and the firmware
    // choice. AppStDownloadPlugin, AppStWrongLevel, or AppStUpdateComplete
    // with the result code set.
    [[nodiscard]] virtual AppState GetDeviceTableAndChooseFirmware(ControllerData& data) = 0;

    // AppStDownloadPlugin: module, firmware image and version files in
    // place. False with the result code set.
    [[nodiscard]] virtual bool DownloadPluginFiles(ControllerData& data) = 0;

    // AppStConfirmDrive, Update pressed: the same drive is still there and
    // ready. `next` when it is; AppStPasswordEntry, AppStDriveLockedOut, or
    // AppStUpdateComplete with the result code set otherwise.
    [[nodiscard]] virtual AppState NextDriveUpdateState(ControllerData& data, AppState next) = 0;

    // AppStDriveLockedOut, Erase confirmed: erases the current drive and
    // re-formats it with one volume carrying the label. The EraseResult
    // code (0 when the drive is ready for the update). May throw: the erase
    // is not guarded.
    [[nodiscard]] virtual int EraseAndFormat(ControllerData& data, const std::string& volumeLabel) = 0;

    // The update module (AppStLoadBridgeDll, StDllDataInit,
    // StDllWaitUntilDone).

    // Right before the flash (AppStLoadBridgeDll, ahead of the module and
    // the drive's record): what can still be checked. 0 when the flash may
    // start, else the result code the run ends with: the drive no longer
    // answers (11), the image is not the one verified (10), the machine
    // runs on a battery below the configured charge (20). Each refusal has
    // written its log line.
    [[nodiscard]] virtual unsigned CheckBeforeFlash(ControllerData& data) = 0;
    [[nodiscard]] virtual bool IsModuleLoaded() const = 0;
    // Loads the module, checks its interface version and starts its control
    // thread; puts the module handle into the channel values.
    [[nodiscard]] virtual bool LoadAndStartModule(ControllerData& data, QvFwChannelValues& channel) = 0;
    [[nodiscard]] virtual bool SendDllDataInit(const QvFwChannelValues& channel) = 0;
    [[nodiscard]] virtual bool SendDllUpdate(ControllerData& data) = 0;
    // StDllWaitUntilDone, DllReadyForUnload: the module's verdict. Takes its
    // thread and result code into data.m_moduleThread and data.m_resultCode,
    // logs the code and waits a little (1.5 s at most) for the thread to end.
    // False, with nothing done, for a record that carries no verdict.
    [[nodiscard]] virtual bool TakeReadyForUnload(ControllerData& data, const CQvFwUpdMsg& msg) = 0;
    // StDllWaitUntilDone, Timeout4: whether every record came back, DllExit,
    // the bounded wait for the module's thread (data.m_moduleThread, or the
    // thread the module started when it gave no verdict) and the line that
    // tells how the module ended.
    virtual void FinishModuleRun(ControllerData& data) = 0;
    // Hands a handled module record back to the module. False when that
    // cannot be done.
    virtual bool ReleaseDllMsg(CQvFwUpdMsg* msg) = 0;
};
