// The application's state machine: nineteen states from the start-up checks
// through the licence, the drive scan, the table and package downloads, the
// confirmation and the update run to the closing panel. It runs on its own
// thread and drives the main window only by writing the window's display
// fields and posting DlgChangePanel; the window reaches it only through its
// queue. The work of each state belongs to other parts (ControllerWork).
#pragma once

#include "controller/AppState.h"
#include "controller/ControllerData.h"
#include "framework/CQvFwUpdState.h"
#include "framework/CQvFwUpdStateMach.h"
#include "framework/CQvFwUpdWatchdogTimer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CFwMsgDelayStart;
class ControllerWork;
class StringLookup;
struct MainDlgFields;

class CUpdateController : public CQvFwUpdStateMach {
public:
    // The registered window messages of the two channels: module to
    // controller (through the window) and controller to window.
    static constexpr const char* kAppContChanMsgTypeName = "AppContChanMsgTypeName";
    static constexpr const char* kAppGuiChanMsgTypeName = "AppGuiChanMsgTypeName";

    // The program's controller: its own work and the texts of the translation
    // file (LocaleMgrTmx must exist before the controller looks one up).
    explicit CUpdateController(MainDlgFields& mainDlg);
    // With the work and texts given, which must outlive the controller.
    // Tests start the machine in the state they examine; the program always
    // starts in AppStInitialize.
    CUpdateController(MainDlgFields& mainDlg, ControllerWork& work, const StringLookup& strings,
                      AppState startingState = AppState::AppStInitialize);
    ~CUpdateController() override;

    // Called once by the main window before the controller's thread starts.
    void SetChannelInfo(uintptr_t mainWindow, const std::string& programFolder, const std::string& configFile,
                        uint32_t uiThreadId);

    // Sends the panel of the state to the window (after writing its display
    // fields), then records the request.
    void SetNextState(CQvFwUpdState* state) override;

    // Posts the message to the main window. On false the message was not
    // taken and still belongs to the caller.
    bool SendInterfaceMsgToGui(CQvFwUpdMsg* msg);

    // Called on the controller's thread each time the machine enters a state
    // (not for the starting state). Set before Run.
    void SetStateObserver(std::function<void(AppState)> observer) { m_stateObserver = std::move(observer); }

    // The run's data. On the controller's thread, or while it is not running.
    ControllerData& Data() { return m_data; }
    const std::string& RefFolder() const { return m_refFolder; }
    int CurrentPanel() const { return m_currentPanel; }
    [[nodiscard]] static int PanelOf(AppState state);
    // The state the machine is in; only while it is not running.
    [[nodiscard]] AppState CurrentAppState() const;
    [[nodiscard]] bool IsWatchdogArmed() const { return m_watchdog.IsArmed(); }

protected:
    bool ReleaseDllMsg(CQvFwUpdMsg* msg) override;

private:
    using Handler = CQvFwUpdMsg* (CUpdateController::*)(CQvFwUpdMsg*);

    enum class SendOutcome { Sent, NotTaken, Unknown };

    CUpdateController(MainDlgFields& mainDlg, std::unique_ptr<ControllerWork> ownedWork,
                      std::unique_ptr<StringLookup> ownedStrings, ControllerWork* work, const StringLookup* strings,
                      AppState startingState);

    CQvFwUpdState MakeState(AppState id, Handler handler);
    CQvFwUpdState& State(AppState id) { return *m_states[static_cast<size_t>(id)]; }
    [[nodiscard]] std::optional<AppState> IdOf(const CQvFwUpdState* state) const;
    void RequestState(AppState id) { SetNextState(&State(id)); }
    SendOutcome TrySendToGui(CQvFwUpdMsg* msg);
    void PreparePanelData(int panel, AppState state);
    [[nodiscard]] bool DriveIsUpToDate() const;
    [[nodiscard]] std::string UpToDateNotice() const;

    // The three states whose work is long: their StateStart queues the work
    // behind the panel change, so the window shows the panel first.
    CQvFwUpdMsg* DelayedStart(AppState self, CQvFwUpdMsg* msg, void (CUpdateController::*work)());
    void DetectDrivesWork();
    void DownloadDevTableWork();
    void DownloadPluginWork();
    // AppStDriveLockedOut's Erase: erase and re-format, then the confirmation
    // or the closing panel.
    void EraseLockedOutDrive();
    // The engine's copies of the scanned drive's identity.
    void CopyDriveIdentityToMachine();

    // State handlers, in the order of the state table.
    CQvFwUpdMsg* m_fStCommon(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStInitialize(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStNotAdmin(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStWelcome(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStEULA(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStDetectDrives(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStRescanWait(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStDriveLockedOut(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStDownloadDevTable(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStPasswordEntry(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStDownloadPlugin(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStConfirmDrive(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStLoadBridgeDll(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStDllDataInit(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStDllWaitUntilDone(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStUpdateComplete(CQvFwUpdMsg* msg);
    CQvFwUpdMsg* m_fStExiting(CQvFwUpdMsg* msg);

    // Start-up checks of m_fStInitialize; false at the first that fails.
    [[nodiscard]] bool RunStartupChecks();
    // AppStLoadBridgeDll's loading sequence; false at the first step that fails.
    [[nodiscard]] bool LoadAndStartModule();
    void OnDllReadyForUnload(CQvFwUpdMsg* msg);
    void OnModuleTimeout();
    void DeleteTablesAndRecord();

    std::unique_ptr<ControllerWork> m_ownedWork;
    std::unique_ptr<StringLookup> m_ownedStrings;
    MainDlgFields& m_mainDlg;
    ControllerWork& m_work;
    const StringLookup& m_strings;
    ControllerData m_data{m_instanceIds};
    std::string m_refFolder;

    CQvFwUpdState m_stCommon;
    CQvFwUpdState m_stInitialize;
    CQvFwUpdState m_stNotAdmin;
    CQvFwUpdState m_stWelcome;
    CQvFwUpdState m_stEULA;
    CQvFwUpdState m_stDetectDrives;
    CQvFwUpdState m_stNoDrive;
    CQvFwUpdState m_stMultipleDrives;
    CQvFwUpdState m_stDriveLockedOut;
    CQvFwUpdState m_stDownloadDevTable;
    CQvFwUpdState m_stWrongLevel;
    CQvFwUpdState m_stPasswordEntry;
    CQvFwUpdState m_stDownloadPlugin;
    CQvFwUpdState m_stConfirmDrive;
    CQvFwUpdState m_stLoadBridgeDll;
    CQvFwUpdState m_stDllDataInit;
    CQvFwUpdState m_stDllWaitUntilDone;
    CQvFwUpdState m_stUpdateComplete;
    CQvFwUpdState m_stExiting;
    // Every state by its AppState, and the panel each one shows.
    std::array<CQvFwUpdState*, kAppStateCount> m_states{};
    std::array<int, kAppStateCount> m_panelMap{};

    // Reused by every delayed start; the engine never frees it.
    CFwMsgDelayStart* m_delayStartMsg;
    CQvFwUpdMsg* const m_timeout4Msg;
    CQvFwUpdWatchdogTimer m_watchdog;
    uint32_t m_timeout4Period = 0;
    int m_currentPanel = 0;
    std::function<void(AppState)> m_stateObserver;
};
