// CUpdateController's state handlers, in the order of the state table, and
// the work they do themselves.
#include "controller/CUpdateController.h"

#include "controller/ControllerWork.h"
#include "controller/MainDlgFields.h"
#include "controller/StringLookup.h"
#include "drives/EraseResult.h"
#include "framework/ApplicationLog.h"
#include "framework/FwMsgCatalogue.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"

namespace {

constexpr const char* kInitPrefix = "CUpdateController::m_fStInitialize -";
constexpr const char* kWaitPrefix = "CUpdateController::m_fStDllWaitUntilDone -";
constexpr const char* kLockedOutPrefix = "CUpdateController::m_fStDriveLockedOut -";
constexpr const char* kExitingPrefix = "*** SW_ERROR *** CUpdateController::m_fStExiting -";

// After the module's verdict: how long its thread gets to end by itself, and
// how long until the controller tells it to exit.
constexpr uint32_t kModuleExitDelayMs = 72;

bool Is(const CQvFwUpdMsg* msg, int id)
{
    return msg->GetMsgId() == id;
}

} // namespace

CQvFwUpdMsg* CUpdateController::m_fStCommon(CQvFwUpdMsg* msg)
{
    switch (msg->GetMsgId()) {
    case QV_FWMSG_TIMEOUT4:
        // With no period set, re-arming would post Timeout4 back to back and
        // keep this thread spinning.
        if (m_timeout4Period != 0)
            m_watchdog.Start(&GetQueue(), m_timeout4Msg, this, m_timeout4Period);
        break;
    case QV_FWMSG_APP_BTN_EXIT:
        RequestState(AppState::AppStExiting);
        break;
    default:
        break;
    }
    return msg;
}

CQvFwUpdMsg* CUpdateController::m_fStInitialize(CQvFwUpdMsg* msg)
{
    if (!Is(msg, QV_FWMSG_STATE_START))
        return msg;
    if (RunStartupChecks()) {
        RequestState(m_work.IsUserAdmin() ? AppState::AppStWelcome : AppState::AppStNotAdmin);
    } else {
        m_data.m_resultCode = kResultStartupError;
        RequestState(AppState::AppStUpdateComplete);
    }
    return nullptr;
}

bool CUpdateController::RunStartupChecks()
{
    if (!m_work.GetEnvironmentData(m_data, m_configFile, m_appFolder)) {
        WriteLogIfOpen(
            FormatText("*** SW_ERROR *** %s Initialization failed for Current Directory or INI file", kInitPrefix));
        return false;
    }
    m_mainDlg.SupportUrl = m_data.m_env.m_supportUrl;
    // The record store's field list; its file is named by the configuration.
    m_data.PrepareBrickedDriveStore();

    if (!m_work.GetAppVersion(m_data)) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s Get of Current App Version Failed", kInitPrefix));
        return false;
    }

    m_data.m_env.m_os32Bit = m_work.IsOs32Bit() ? 1 : 0;
    if (!m_instanceIds.empty()) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s PID Table Initialization already called?", kInitPrefix));
        return false;
    }
    if (!m_work.GetXmlPidTable(m_data)) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s PID Table Initialization Failed", kInitPrefix));
        return false;
    }
    WriteLogIfOpen(FormatText("%s Zorvex Version %s OS:%s", kInitPrefix, m_data.m_appVersion.c_str(),
                              m_data.m_env.m_os32Bit ? "32 Bit" : "64 Bit"));
    return true;
}

CQvFwUpdMsg* CUpdateController::m_fStNotAdmin(CQvFwUpdMsg* msg)
{
    // Nothing can be done without the rights: both buttons close the program.
    if (Is(msg, QV_FWMSG_APP_BTN_EXIT) || Is(msg, QV_FWMSG_APP_BTN_RESCAN)) {
        RequestState(AppState::AppStExiting);
        return nullptr;
    }
    return msg;
}

CQvFwUpdMsg* CUpdateController::m_fStWelcome(CQvFwUpdMsg* msg)
{
    if (Is(msg, QV_FWMSG_APP_BTN_CONTINUE)) {
        RequestState(AppState::AppStEULA);
        return nullptr;
    }
    return msg;
}

CQvFwUpdMsg* CUpdateController::m_fStEULA(CQvFwUpdMsg* msg)
{
    if (Is(msg, QV_FWMSG_APP_BTN_ACCEPT)) {
        m_work.ApplyStorageRegistryAdjustment(m_data);
        RequestState(AppState::AppStDetectDrives);
        return nullptr;
    }
    return msg;
}

CQvFwUpdMsg* CUpdateController::m_fStDetectDrives(CQvFwUpdMsg* msg)
{
    if (Is(msg, QV_FWMSG_APP_BTN_CONTINUE))
        return nullptr;
    return DelayedStart(AppState::AppStDetectDrives, msg, &CUpdateController::DetectDrivesWork);
}

void CUpdateController::DetectDrivesWork()
{
    std::optional<AppState> next = m_work.DriveEnumerationScan(m_data);
    CopyDriveIdentityToMachine();
    if (!next) {
        m_data.m_resultCode = kResultUpdateFailed;
        next = AppState::AppStUpdateComplete;
    }
    RequestState(*next);
}

void CUpdateController::CopyDriveIdentityToMachine()
{
    m_vid = m_data.m_vid;
    m_pid = m_data.m_pid;
    m_serialNumber = m_data.m_serialNumber;
}

CQvFwUpdMsg* CUpdateController::m_fStRescanWait(CQvFwUpdMsg* msg)
{
    if (Is(msg, QV_FWMSG_APP_BTN_RESCAN)) {
        RequestState(AppState::AppStDetectDrives);
        return nullptr;
    }
    return msg;
}

CQvFwUpdMsg* CUpdateController::m_fStDriveLockedOut(CQvFwUpdMsg* msg)
{
    if (Is(msg, QV_FWMSG_APP_BTN_ERASE)) {
        EraseLockedOutDrive();
        return nullptr;
    }
    return msg;
}

void CUpdateController::EraseLockedOutDrive()
{
    // The user confirmed the erase. Nothing here is guarded: a drive that
    // vanishes under the erase ends the machine.
    const bool deskhold = m_data.m_pidData.m_externalPower != 0;
    const std::string label = m_strings.GetString(deskhold ? "GENERIC_DEVICE_DESKHOLD" : "GENERIC_DEVICE_TRAVELKIN");
    WriteLogIfOpen(
        FormatText("*** SW_INFO *** %s Volume Label: %s", kLockedOutPrefix, deskhold ? "Deskhold" : "Travelkin"));
    const int code = m_work.EraseAndFormat(m_data, label);
    if (const std::string text = EraseResultLogText(code, kLockedOutPrefix); !text.empty())
        WriteLogIfOpen(text);
    if (code != 0) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s Erase failed with ExitCode:%ld", kLockedOutPrefix,
                                  static_cast<long>(code)));
        m_data.m_resultCode = kResultUpdateFailed;
        RequestState(AppState::AppStUpdateComplete);
        return;
    }
    // The erased drive is offered for the firmware update.
    RequestState(AppState::AppStConfirmDrive);
}

CQvFwUpdMsg* CUpdateController::m_fStDownloadDevTable(CQvFwUpdMsg* msg)
{
    return DelayedStart(AppState::AppStDownloadDevTable, msg, &CUpdateController::DownloadDevTableWork);
}

void CUpdateController::DownloadDevTableWork()
{
    // The panel again, now with the downloading text; the request below
    // replaces this one.
    RequestState(AppState::AppStDownloadDevTable);
    RequestState(m_work.GetDeviceTableAndChooseFirmware(m_data));
}

CQvFwUpdMsg* CUpdateController::m_fStPasswordEntry(CQvFwUpdMsg* msg)
{
    switch (msg->GetMsgId()) {
    case QV_FWMSG_APP_DRIVE_UNLOCKED:
        RequestState(AppState::AppStDownloadPlugin);
        return nullptr;
    case QV_FWMSG_APP_DRIVE_LOCKED_OUT:
        RequestState(AppState::AppStDriveLockedOut);
        return nullptr;
    case QV_FWMSG_APP_UI_EXCEPTION:
        m_data.m_resultCode = kResultUpdateFailed;
        WriteLogIfOpen("*** SW_ERROR *** Dialog 'Password Entry' Exception Detected - exiting with generic failed "
                       "error");
        RequestState(AppState::AppStUpdateComplete);
        return nullptr;
    default:
        return msg;
    }
}

CQvFwUpdMsg* CUpdateController::m_fStDownloadPlugin(CQvFwUpdMsg* msg)
{
    return DelayedStart(AppState::AppStDownloadPlugin, msg, &CUpdateController::DownloadPluginWork);
}

void CUpdateController::DownloadPluginWork()
{
    RequestState(m_work.DownloadPluginFiles(m_data) ? AppState::AppStConfirmDrive : AppState::AppStUpdateComplete);
}

CQvFwUpdMsg* CUpdateController::m_fStConfirmDrive(CQvFwUpdMsg* msg)
{
    switch (msg->GetMsgId()) {
    case QV_FWMSG_STATE_ENTER:
        WriteLogIfOpen(FormatText("Confirm Update to %s SN: %s from %s to %s", m_data.m_productName.c_str(),
                                  m_data.m_serialNumber.c_str(), m_data.m_fwRevisionText.c_str(),
                                  m_data.m_device.m_newFwVersionText.c_str()));
        return msg;
    case QV_FWMSG_APP_BTN_EXIT:
        WriteLogIfOpen("\n\n");
        return msg;
    case QV_FWMSG_APP_BTN_UPDATE:
        // Panel 14 at once: the checks below can take a while.
        RequestState(AppState::AppStLoadBridgeDll);
        RequestState(m_work.NextDriveUpdateState(m_data, AppState::AppStLoadBridgeDll));
        return nullptr;
    default:
        return msg;
    }
}

CQvFwUpdMsg* CUpdateController::m_fStLoadBridgeDll(CQvFwUpdMsg* msg)
{
    switch (msg->GetMsgId()) {
    case QV_FWMSG_STATE_START:
        if (const unsigned refused = m_work.CheckBeforeFlash(m_data); refused != kResultNone) {
            // Nothing was loaded, saved or sent: the drive is as it was.
            m_data.m_resultCode = refused;
            RequestState(AppState::AppStUpdateComplete);
        } else if (m_work.IsModuleLoaded() || LoadAndStartModule()) {
            RequestState(AppState::StDllDataInit);
        } else {
            // A module that was loaded stays loaded.
            m_data.m_resultCode = kResultModuleFailed;
            RequestState(AppState::AppStUpdateComplete);
        }
        return nullptr;
    case QV_FWMSG_APP_BTN_EXIT:
        WriteLogIfOpen("\n\n");
        return msg;
    default:
        return msg;
    }
}

bool CUpdateController::LoadAndStartModule()
{
    if (!m_work.LoadAndStartModule(m_data, m_channel))
        return false;
    // Before the first byte is flashed: a drive whose update is interrupted
    // comes back with only its bridge's default ids, and this record is then
    // all that tells which drive it is. Only PLX and Initio bridges fall
    // back that way, so only they have records; without one there is no way
    // back for such a drive, so the update does not start.
    const bool keepsRecord = m_data.m_bridgeType == kBridgePlx || m_data.m_bridgeType == kBridgeInitio;
    if (!m_data.m_isBricked && keepsRecord &&
        (!m_data.m_brickedStore || !m_data.m_brickedStore->SaveBrickedDriveData(m_data.m_bridgeType)))
        return false;
    return m_work.SendDllDataInit(m_channel);
}

CQvFwUpdMsg* CUpdateController::m_fStDllDataInit(CQvFwUpdMsg* msg)
{
    switch (msg->GetMsgId()) {
    case QV_FWMSG_STATE_START:
        if (!m_work.SendDllUpdate(m_data)) {
            // The module never got the update, so no verdict will ever come,
            // and the waiting state ignores Exit: the run would hang there.
            // The module is told to exit as after a verdict, and the run
            // ends on the closing panel as one whose module failed.
            WriteLogIfOpen("*** SW_ERROR *** CUpdateController::m_fStDllDataInit - DllUpdate not delivered, "
                           "ending the module run");
            m_data.m_resultCode = kResultModuleFailed;
            m_timeout4Period = kModuleExitDelayMs;
            m_watchdog.Start(&GetQueue(), m_timeout4Msg, this, kModuleExitDelayMs);
        }
        RequestState(AppState::StDllWaitUntilDone);
        return nullptr;
    case QV_FWMSG_APP_BTN_EXIT:
    case QV_FWMSG_APP_BTN_UPDATE:
        // The module may be writing the drive's firmware: no way out now.
        return nullptr;
    default:
        return msg;
    }
}

CQvFwUpdMsg* CUpdateController::m_fStDllWaitUntilDone(CQvFwUpdMsg* msg)
{
    switch (msg->GetMsgId()) {
    case QV_FWMSG_STATE_ENTER:
        WriteLogIfOpen(FormatText("%s Control Passed to Plugin", kWaitPrefix));
        break;
    case QV_FWMSG_DLL_READY_FOR_UNLOAD:
        OnDllReadyForUnload(msg);
        break;
    case QV_FWMSG_TIMEOUT4:
        OnModuleTimeout();
        break;
    default:
        break;
    }
    // Everything is consumed, Exit included, until the module is done.
    return nullptr;
}

void CUpdateController::OnDllReadyForUnload(CQvFwUpdMsg* msg)
{
    if (!m_work.TakeReadyForUnload(m_data, *msg))
        return;
    m_timeout4Period = kModuleExitDelayMs;
    m_watchdog.Start(&GetQueue(), m_timeout4Msg, this, kModuleExitDelayMs);
}

void CUpdateController::OnModuleTimeout()
{
    m_work.FinishModuleRun(m_data);
    RequestState(AppState::AppStUpdateComplete);
}

CQvFwUpdMsg* CUpdateController::m_fStUpdateComplete(CQvFwUpdMsg* msg)
{
    if (Is(msg, QV_FWMSG_APP_BTN_EXIT)) {
        RequestState(AppState::AppStExiting);
        return nullptr;
    }
    return msg;
}

CQvFwUpdMsg* CUpdateController::m_fStExiting(CQvFwUpdMsg* msg)
{
    try {
        if (Is(msg, QV_FWMSG_STATE_ENTER))
            DeleteTablesAndRecord();
        else if (Is(msg, QV_FWMSG_STATE_START))
            RequestStop();
    } catch (const ProgramException& e) {
        WriteLogIfOpen(DescribeProgramException(kExitingPrefix, e));
    } catch (...) {
        WriteLogIfOpen(FormatText("%s Unexpected Exception Occurred : Last System Error = 0x%X", kExitingPrefix,
                                  LastSystemError()));
    }
    return nullptr;
}

void CUpdateController::DeleteTablesAndRecord()
{
    m_data.m_pidData.m_pidEntry = nullptr;
    m_data.m_pidTable.reset();
    m_data.m_device.m_deviceEntry = nullptr;
    m_data.m_devTable.reset();
    // The drive is updated: its record must not make a later run take it
    // for one left without firmware.
    if (m_data.m_resultCode == kResultUpdateSucceeded && m_data.m_brickedStore)
        m_data.m_brickedStore->DeleteBrickedDriveData(m_data.m_bridgeType);
}

CQvFwUpdMsg* CUpdateController::DelayedStart(AppState self, CQvFwUpdMsg* msg, void (CUpdateController::*work)())
{
    CQvFwUpdState* const target = &State(self);
    switch (msg->GetMsgId()) {
    case QV_FWMSG_STATE_START:
        m_delayStartMsg->SetState(target);
        PostMsg(m_delayStartMsg);
        return msg;
    case QV_FWMSG_STATE_EXIT:
        // A DelayStart still queued must find nothing to do in a later state.
        m_delayStartMsg->SetState(nullptr);
        return msg;
    case QV_FWMSG_DELAY_START:
        if (static_cast<CFwMsgDelayStart*>(msg)->GetState() == target)
            (this->*work)();
        m_delayStartMsg->SetState(nullptr);
        return nullptr;
    default:
        return msg;
    }
}
