// Test harness for the controller: the real controller on its own thread
// with the real queue, a window that records every panel change (with the
// display fields as they stood when it was posted) and passes module records
// on to the controller, and work whose answers each test chooses.
#pragma once

#include "controller/AppState.h"
#include "controller/CUpdateController.h"
#include "controller/ControllerThread.h"
#include "controller/ControllerWork.h"
#include "controller/LocaleStrings.h"
#include "controller/MainDlgFields.h"
#include "controller/UpdateModuleHost.h"
#include "platform/WindowChannel.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace controller_tests {

struct PanelChange {
    int panel = 0;
    int result = 0;
    MainDlgFields fields;
};

// (panel, result code) pairs, for comparing whole sequences.
using Panels = std::vector<std::pair<int, int>>;

class RecordingWindow : public platform::WindowChannel {
public:
    explicit RecordingWindow(const MainDlgFields& fields) : m_fields(fields) {}

    bool Post(uint32_t messageId, void* record, uintptr_t param2) override;

    // Module records that reach the window go on to this controller's queue.
    void ForwardTo(CUpdateController* controller);
    // False when fewer than n panel changes came within the guard time.
    bool WaitForPanels(size_t n);
    std::vector<PanelChange> Changes() const;
    Panels PanelsSent() const;
    // Refuses (or throws on) every post from now on.
    void Refuse() { m_refuse = true; }
    void ThrowOnPost() { m_throw = true; }

private:
    const MainDlgFields& m_fields;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<PanelChange> m_changes;
    CUpdateController* m_controller = nullptr;
    bool m_refuse = false;
    bool m_throw = false;
};

// Every operation answers what the test set and leaves a line in `calls`.
class ScriptedWork : public ControllerWork {
public:
    bool environmentOk = true;
    bool versionOk = true;
    bool os32Bit = false;
    bool pidTableOk = true;
    bool admin = true;
    std::string appVersion = "1.2.3.4";
    std::string supportUrl = "http://support.example/download";
    // Where the environment puts the record store.
    std::filesystem::path folder;

    std::optional<AppState> scanResult = AppState::AppStNoDrive;
    unsigned scanResultCode = 0;
    AppState devTableResult = AppState::AppStDownloadPlugin;
    unsigned devTableResultCode = 0;
    // The firmware the device table offers.
    std::string newFwVersionText = "1.020";
    bool pluginOk = true;
    unsigned pluginResultCode = 7;
    // Unset: the drive is ready, NextDriveUpdateState answers with `next`.
    std::optional<AppState> nextDriveResult;
    unsigned nextDriveResultCode = 0;
    // What EraseAndFormat answers, and the label it was given.
    int eraseCode = 0;
    std::string eraseLabel;
    // What CheckBeforeFlash answers (0: the flash may start).
    unsigned preFlashResult = 0;
    bool moduleLoaded = false;
    bool loadOk = true;
    bool dataInitOk = true;
    bool updateSent = true;
    // Fills the drive's data as a scan would.
    std::function<void(ControllerData&)> onScan;

    mutable std::vector<std::string> calls;

    bool GetEnvironmentData(ControllerData& data, const std::filesystem::path& configFile,
                            const std::filesystem::path& appFolder) override;
    bool GetAppVersion(ControllerData& data) override;
    bool IsOs32Bit() override;
    bool GetXmlPidTable(ControllerData& data) override;
    bool IsUserAdmin() override;
    void ApplyStorageRegistryAdjustment(ControllerData& data) override;
    std::optional<AppState> DriveEnumerationScan(ControllerData& data) override;
    AppState GetDeviceTableAndChooseFirmware(ControllerData& data) override;
    bool DownloadPluginFiles(ControllerData& data) override;
    AppState NextDriveUpdateState(ControllerData& data, AppState next) override;
    int EraseAndFormat(ControllerData& data, const std::string& volumeLabel) override;
    unsigned CheckBeforeFlash(ControllerData& data) override;
    bool IsModuleLoaded() const override;
    bool LoadAndStartModule(ControllerData& data, QvFwChannelValues& channel) override;
    bool SendDllDataInit(const QvFwChannelValues& channel) override;
    bool SendDllUpdate(ControllerData& data) override;
    // The verdict is read by the program's own code (UpdateModuleHost);
    // the module's exit is only recorded.
    bool TakeReadyForUnload(ControllerData& data, const CQvFwUpdMsg& msg) override;
    void FinishModuleRun(ControllerData& data) override;
    // Frees the test's module records, as a module's DeleteDllMsg would.
    bool ReleaseDllMsg(CQvFwUpdMsg* msg) override;

private:
    QvFwChannelValues m_channel{};
    std::vector<std::string> m_instanceIds;
    UpdateModuleHost m_verdictHost{m_channel, m_instanceIds};
};

// One message for the controller: by id, optionally with priority; a
// DllReadyForUnload carries the module's result code and reaches the
// controller through the window, as a module's would.
struct Post {
    int id = 0;
    bool priority = false;
    int moduleResult = 0;
};

class ControllerRig {
public:
    ControllerRig();
    ~ControllerRig();

    // The controller, wired to the recording window, starting in `start`.
    CUpdateController& Make(AppState start, ControllerWork* work = nullptr);
    CUpdateController& Controller() { return *m_controller; }

    void Send(const Post& post);
    void Run();
    // Waits for the machine to stop (aborting the test program if it does
    // not within the guard time) and returns Run's exit code.
    int Finish();

    RecordingWindow& Window() { return *m_window; }
    uintptr_t WindowHandle() const { return m_windowHandle; }
    // The states entered, in order (not the starting state).
    const std::vector<AppState>& Trail() const { return m_trail; }

    testing_support::ScopedLog log;
    testing_support::TempDir dir;
    MainDlgFields fields;
    // The shipped translation file in English, read once for the test program.
    LocaleStrings strings;
    ScriptedWork work;

private:
    std::shared_ptr<RecordingWindow> m_window;
    uintptr_t m_windowHandle = 0;
    std::unique_ptr<CUpdateController> m_controller;
    std::unique_ptr<ControllerThread> m_thread;
    std::vector<AppState> m_trail;
};

// A DllReadyForUnload record as a module would post it.
CQvFwUpdMsg* NewReadyForUnload(int resultCode);

} // namespace controller_tests
