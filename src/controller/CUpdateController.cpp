/*
 * Builds the controller's nineteen states and connects the machine to the main window. The
 * constructors either own or borrow the work and the strings. Each state is a CQvFwUpdState whose
 * callback reports StateEnter to the observer and then runs the member handler. m_states indexes
 * the states by AppState, so a state pointer maps back to its id. SetNextState writes the display
 * fields of the requested state's panel and posts DlgChangePanel before the base machine records
 * the request. Every post goes through TrySendToGui, and SetChannelInfo must supply the window and
 * channel id first: while either is zero, every post is refused.
 */
#include "controller/CUpdateController.h"

#include "controller/DefaultControllerWork.h"
#include "controller/LocaleStrings.h"
#include "controller/PanelNumbers.h"
#include "framework/ApplicationLog.h"
#include "framework/FwMsgCatalogue.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "platform/RegisteredWindowMessages.h"
#include "platform/SystemPaths.h"
#include "platform/WindowChannelRegistry.h"

#include <filesystem>

namespace {

// Starts every log line written when a message cannot be posted to the window.
constexpr const char* kGuiPrefix = "*** SW_ERROR *** CUpdateController::SendInterfaceMsgToGui -";

// The panel each state shows, in AppState order; 0: entering the state
// changes nothing on screen.
constexpr std::array<int, kAppStateCount> kPanels = {
    kPanelNone,           // AppStCommon (never entered)
    kPanelNone,           // AppStInitialize
    kPanelNotAdmin,       // AppStNotAdmin
    kPanelWelcome,        // AppStWelcome
    kPanelEula,           // AppStEULA
    kPanelScanDrives,     // AppStDetectDrives
    kPanelNoDrive,        // AppStNoDrive
    kPanelMultipleDrives, // AppStMultipleDrives
    kPanelDriveLockedOut, // AppStDriveLockedOut
    kPanelScanDrives,     // AppStDownloadDevTable
    kPanelWrongLevel,     // AppStWrongLevel
    kPanelPasswordEntry,  // AppStPasswordEntry
    kPanelScanDrives,     // AppStDownloadPlugin
    kPanelConfirmDrive,   // AppStConfirmDrive
    kPanelUpdateDrive,    // AppStLoadBridgeDll
    kPanelUpdateDrive,    // StDllDataInit
    kPanelUpdateDrive,    // StDllWaitUntilDone
    kPanelUpdateComplete, // AppStUpdateComplete
    kPanelNone,           // AppStExiting
};

} // namespace

// The owned work and strings are passed, and the borrowed pointers are null, so the delegated
// constructor binds both references to the owned objects.
CUpdateController::CUpdateController(MainDlgFields& mainDlg)
    : CUpdateController(mainDlg, std::make_unique<DefaultControllerWork>(), std::make_unique<LocaleStrings>(), nullptr,
                        nullptr, AppState::AppStInitialize)
{
}

// Nothing is owned here, so both owned pointers stay empty and the caller's objects must outlive
// the controller.
CUpdateController::CUpdateController(MainDlgFields& mainDlg, ControllerWork& work, const StringLookup& strings,
                                     AppState startingState)
    : CUpdateController(mainDlg, nullptr, nullptr, &work, &strings, startingState)
{
}

// Members initialise in declaration order, so m_ownedWork and m_ownedStrings exist before m_work
// and m_strings bind. A non-null borrowed pointer wins over the owned object. The state callbacks
// capture this but run only when the machine dispatches.
CUpdateController::CUpdateController(MainDlgFields& mainDlg, std::unique_ptr<ControllerWork> ownedWork,
                                     std::unique_ptr<StringLookup> ownedStrings, ControllerWork* work,
                                     const StringLookup* strings, AppState startingState)
    : m_ownedWork(std::move(ownedWork)), m_ownedStrings(std::move(ownedStrings)), m_mainDlg(mainDlg),
      m_work(work != nullptr ? *work : *m_ownedWork), m_strings(strings != nullptr ? *strings : *m_ownedStrings),
      m_stCommon(MakeState(AppState::AppStCommon, &CUpdateController::m_fStCommon)),
      m_stInitialize(MakeState(AppState::AppStInitialize, &CUpdateController::m_fStInitialize)),
      m_stNotAdmin(MakeState(AppState::AppStNotAdmin, &CUpdateController::m_fStNotAdmin)),
      m_stWelcome(MakeState(AppState::AppStWelcome, &CUpdateController::m_fStWelcome)),
      m_stEULA(MakeState(AppState::AppStEULA, &CUpdateController::m_fStEULA)),
      m_stDetectDrives(MakeState(AppState::AppStDetectDrives, &CUpdateController::m_fStDetectDrives)),
      m_stNoDrive(MakeState(AppState::AppStNoDrive, &CUpdateController::m_fStRescanWait)),
      m_stMultipleDrives(MakeState(AppState::AppStMultipleDrives, &CUpdateController::m_fStRescanWait)),
      m_stDriveLockedOut(MakeState(AppState::AppStDriveLockedOut, &CUpdateController::m_fStDriveLockedOut)),
      m_stDownloadDevTable(MakeState(AppState::AppStDownloadDevTable, &CUpdateController::m_fStDownloadDevTable)),
      m_stWrongLevel(MakeState(AppState::AppStWrongLevel, &CUpdateController::m_fStRescanWait)),
      m_stPasswordEntry(MakeState(AppState::AppStPasswordEntry, &CUpdateController::m_fStPasswordEntry)),
      m_stDownloadPlugin(MakeState(AppState::AppStDownloadPlugin, &CUpdateController::m_fStDownloadPlugin)),
      m_stConfirmDrive(MakeState(AppState::AppStConfirmDrive, &CUpdateController::m_fStConfirmDrive)),
      m_stLoadBridgeDll(MakeState(AppState::AppStLoadBridgeDll, &CUpdateController::m_fStLoadBridgeDll)),
      m_stDllDataInit(MakeState(AppState::StDllDataInit, &CUpdateController::m_fStDllDataInit)),
      m_stDllWaitUntilDone(MakeState(AppState::StDllWaitUntilDone, &CUpdateController::m_fStDllWaitUntilDone)),
      m_stUpdateComplete(MakeState(AppState::AppStUpdateComplete, &CUpdateController::m_fStUpdateComplete)),
      m_stExiting(MakeState(AppState::AppStExiting, &CUpdateController::m_fStExiting)),
      m_delayStartMsg(static_cast<CFwMsgDelayStart*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DELAY_START))),
      m_timeout4Msg(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_TIMEOUT4))
{
    // The three delayed-start states all reuse this message, so construction stops with an
    // assertion if it cannot be created.
    if (m_delayStartMsg == nullptr)
        ThrowAssertion("CUpdateController", __LINE__);
    // These are listed in AppState order, so IdOf and State treat the array index as the state's
    // id.
    m_states = {
        &m_stCommon,       &m_stInitialize,       &m_stNotAdmin,       &m_stWelcome,        &m_stEULA,
        &m_stDetectDrives, &m_stNoDrive,          &m_stMultipleDrives, &m_stDriveLockedOut, &m_stDownloadDevTable,
        &m_stWrongLevel,   &m_stPasswordEntry,    &m_stDownloadPlugin, &m_stConfirmDrive,   &m_stLoadBridgeDll,
        &m_stDllDataInit,  &m_stDllWaitUntilDone, &m_stUpdateComplete, &m_stExiting};
    // SetNextState reads this copy, while the static PanelOf reads kPanels itself.
    m_panelMap = kPanels;
    // All messages also pass through AppStCommon, whose handler re-arms Timeout4 and turns Exit
    // into AppStExiting.
    SetCommonState(&m_stCommon);
    // State indexes m_states without a range check, so startingState must be a real AppState.
    SetStartingState(&State(startingState));
}

CUpdateController::~CUpdateController()
{
    // This is cancelled first so that no further Timeout4 is posted while the queue is being
    // emptied.
    m_watchdog.Cancel();
    // The reused DelayStart may still be queued: the queue must let go of it
    // before it is freed.
    GetQueue().Flush();
    CQvFwUpdMsg::DeleteRecord(m_delayStartMsg);
}

CQvFwUpdState CUpdateController::MakeState(AppState id, Handler handler)
{
    // The state takes its log name from AppStateName. The callback captures the id so the observer
    // receives the AppState rather than the state object.
    return CQvFwUpdState(AppStateName(id), [this, id, handler](CQvFwUpdMsg* msg) {
        // Only StateEnter reaches the observer, and the message still goes on to the handler.
        if (msg->GetMsgId() == QV_FWMSG_STATE_ENTER && m_stateObserver)
            m_stateObserver(id);
        // The handler's result goes back to the machine: nullptr when the handler consumed the
        // message, or the message itself to pass it on.
        return (this->*handler)(msg);
    });
}

int CUpdateController::PanelOf(AppState state)
{
    const auto index = static_cast<size_t>(state);
    // An id past the table gives kPanelNone, the same as a state that changes nothing on screen.
    return index < kPanels.size() ? kPanels[index] : kPanelNone;
}

std::optional<AppState> CUpdateController::IdOf(const CQvFwUpdState* state) const
{
    // This is a linear search over the nineteen pointers, and a pointer that is not among them
    // gives nullopt.
    for (size_t i = 0; i < m_states.size(); ++i)
        if (m_states[i] == state)
            return static_cast<AppState>(i);
    return std::nullopt;
}

AppState CUpdateController::CurrentAppState() const
{
    // A current state that is not found in the table reads as AppStCommon.
    return IdOf(GetCurrentState()).value_or(AppState::AppStCommon);
}

void CUpdateController::SetChannelInfo(uintptr_t mainWindow, const std::string& programFolder,
                                       const std::string& configFile, uint32_t uiThreadId)
{
    m_channel.contChanMsgId = platform::RegisterWindowMessage(kAppContChanMsgTypeName);
    m_channel.guiChanMsgId = platform::RegisterWindowMessage(kAppGuiChanMsgTypeName);
    m_channel.mainWindow = mainWindow;
    m_channel.uiThreadId = uiThreadId;
    m_appFolder = programFolder;
    // The reference folder is the data folder of the program folder's layout, not the program
    // folder itself.
    m_refFolder = platform::LayoutOf(programFolder).dataFolder.string();
    m_configFile = configFile;
}

void CUpdateController::SetNextState(CQvFwUpdState* state)
{
    const std::optional<AppState> id = IdOf(state);
    // A state outside the table, or one with kPanelNone (for example AppStInitialize or
    // AppStExiting), posts nothing and only changes state.
    const int panel = id ? m_panelMap[static_cast<size_t>(*id)] : kPanelNone;
    if (panel != kPanelNone) {
        // The panel shows the result as it stands when the change is asked for.
        const unsigned resultCode = m_data.m_resultCode;
        // The fields are written before the post so that the window finds them filled in when it
        // handles DlgChangePanel.
        PreparePanelData(panel, *id);
        // If no record can be created, the panel change is skipped but the state request below
        // still goes ahead.
        if (CQvFwUpdMsg* msg = CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLG_CHANGE_PANEL)) {
            QvFwMsgDlgChangePanelRecord& record = static_cast<CFwMsgDlgChangePanel*>(msg)->Data();
            // This is recorded before the send, so CurrentPanel changes even if the window never
            // receives the message.
            m_currentPanel = panel;
            record.m_panelId = panel;
            record.m_resultCode = static_cast<int32_t>(resultCode);
            // A record the window never took is still ours.
            if (TrySendToGui(msg) == SendOutcome::NotTaken)
                CQvFwUpdMsg::DeleteRecord(msg);
        }
    }
    // This runs in every case; a later request made before the change takes effect replaces this
    // one, which DownloadDevTableWork relies on.
    CQvFwUpdStateMach::SetNextState(state);
}

bool CUpdateController::SendInterfaceMsgToGui(CQvFwUpdMsg* msg)
{
    // Only a completed post returns true.
    return TrySendToGui(msg) == SendOutcome::Sent;
}

CUpdateController::SendOutcome CUpdateController::TrySendToGui(CQvFwUpdMsg* msg)
{
    // A null message is refused, and there is nothing to free.
    if (msg == nullptr) {
        WriteLogIfOpen(FormatText("%s passed NULL msg", kGuiPrefix));
        return SendOutcome::NotTaken;
    }
    // The name is declared outside the try so the catch can still report it if Name() succeeded.
    std::string name;
    try {
        name = msg->Name();
        // A zero channel id means SetChannelInfo has not run, so there is no message number to
        // post under.
        if (m_channel.guiChanMsgId == 0) {
            WriteLogIfOpen(FormatText("%s AppGuiChan not set to send msg %s to the GUI", kGuiPrefix, name.c_str()));
            return SendOutcome::NotTaken;
        }
        if (m_channel.mainWindow == 0) {
            WriteLogIfOpen(FormatText("%s MainDlg Handle not set to send msg %s to the GUI", kGuiPrefix, name.c_str()));
            return SendOutcome::NotTaken;
        }
        // A failed post means the window never got the pointer, so it is reported as NotTaken and
        // stays with the caller.
        if (!platform::PostWindowMessage(m_channel.mainWindow, m_channel.guiChanMsgId, msg, 0)) {
            WriteLogIfOpen(FormatText("%s failed to send msg %s to the GUI", kGuiPrefix, name.c_str()));
            return SendOutcome::NotTaken;
        }
        return SendOutcome::Sent;
    } catch (...) {
        // An empty name, from Name() throwing or returning nothing, gives the shorter log line.
        WriteLogIfOpen(name.empty() ? FormatText("%s unknown exception occurred", kGuiPrefix)
                                    : FormatText("%s unknown exception for msg %s", kGuiPrefix, name.c_str()));
    }
    // The window may or may not have taken it: leave it alone.
    return SendOutcome::Unknown;
}

bool CUpdateController::ReleaseDllMsg(CQvFwUpdMsg* msg)
{
    // A null message never reaches the work; for any other message, the work's answer decides.
    return msg != nullptr && m_work.ReleaseDllMsg(msg);
}
