/*
 * Maps message ids to message objects. Most ids share one constant-initialised object each, found
 * through an id-indexed table. Six kinds are built fresh on the heap for each call. Records are
 * released through the dispatch table named in their own header. Names are looked up in the
 * message catalogue.
 */
#include "framework/CQvFwUpdMsg.h"

#include "framework/ApplicationLog.h"
#include "framework/FwMsgCatalogue.h"
#include "framework/TextFormat.h"
#include "framework/Utf16Text.h"

#include <new>

namespace {

// The shared singletons. Constant-initialised and trivially destructible, so
// they exist before any code runs and are still there while static objects
// of other files are destroyed: the same pointer for the whole process.
constinit CFwMsgInvalid g_invalid;
constinit CFwMsgStateEnter g_stateEnter;
constinit CFwMsgStateStart g_stateStart;
constinit CFwMsgStateExit g_stateExit;
constinit CFwMsgFirmwareUpdateTimeout g_firmwareUpdateTimeout;
constinit CFwMsgBarProgressTimeout g_barProgressTimeout;
constinit CFwMsgTimeout3 g_timeout3;
constinit CFwMsgTimeout4 g_timeout4;
constinit CFwMsgDllCancel g_dllCancel;
constinit CFwMsgAppBtnAccept g_appBtnAccept;
constinit CFwMsgAppBtnContinue g_appBtnContinue;
constinit CFwMsgAppBtnErase g_appBtnErase;
constinit CFwMsgAppBtnExit g_appBtnExit;
constinit CFwMsgAppBtnInfo g_appBtnInfo;
constinit CFwMsgAppBtnMaximize g_appBtnMaximize;
constinit CFwMsgAppBtnMinimize g_appBtnMinimize;
constinit CFwMsgAppBtnOkay g_appBtnOkay;
constinit CFwMsgAppBtnRescan g_appBtnRescan;
constinit CFwMsgAppBtnUnlock g_appBtnUnlock;
constinit CFwMsgAppBtnUpdate g_appBtnUpdate;
constinit CFwMsgAppCbHint g_appCbHint;
constinit CFwMsgAppCbUnderstand g_appCbUnderstand;
constinit CFwMsgAppHypAbout g_appHypAbout;
constinit CFwMsgAppHypEULA g_appHypEULA;
constinit CFwMsgAppHypPolicy g_appHypPolicy;
constinit CFwMsgAppHypSupport g_appHypSupport;
constinit CFwMsgAppCancel g_appCancel;
constinit CFwMsgAppOK g_appOK;
constinit CFwMsgAppDriveUnlocked g_appDriveUnlocked;
constinit CFwMsgAppDriveLockedOut g_appDriveLockedOut;
constinit CFwMsgAppUiException g_appUiException;

// Indexed by id; null where each call builds a fresh heap record.
constinit CQvFwUpdMsg* const g_singletons[QV_FWMSG_COUNT] = {
    &g_invalid,
    &g_stateEnter,
    &g_stateStart,
    &g_stateExit,
    nullptr, // 4 DelayStart
    &g_firmwareUpdateTimeout,
    &g_barProgressTimeout,
    &g_timeout3,
    &g_timeout4,
    nullptr, // 9 DllDataInit
    nullptr, // 10 DllUpdate
    &g_dllCancel,
    nullptr, // 12 DllExit
    nullptr, // 13 DllReadyForUnload
    nullptr, // 14 DlgChangePanel
    &g_appBtnAccept,
    &g_appBtnContinue,
    &g_appBtnErase,
    &g_appBtnExit,
    &g_appBtnInfo,
    &g_appBtnMaximize,
    &g_appBtnMinimize,
    &g_appBtnOkay,
    &g_appBtnRescan,
    &g_appBtnUnlock,
    &g_appBtnUpdate,
    &g_appCbHint,
    &g_appCbUnderstand,
    &g_appHypAbout,
    &g_appHypEULA,
    &g_appHypPolicy,
    &g_appHypSupport,
    &g_appCancel,
    &g_appOK,
    &g_appDriveUnlocked,
    &g_appDriveLockedOut,
    &g_appUiException,
};

// Returns null for any id that has no case of its own. A null return means no record was made.
CQvFwUpdMsg* NewHeapRecord(int id)
{
    switch (id) {
    case QV_FWMSG_DELAY_START:
        return new CFwMsgDelayStart;
    case QV_FWMSG_DLL_DATA_INIT:
        return new CFwMsgDllDataInit;
    case QV_FWMSG_DLL_UPDATE:
        return new CFwMsgDllUpdate;
    case QV_FWMSG_DLL_EXIT:
        return new CFwMsgDllExit;
    case QV_FWMSG_DLL_READY_FOR_UNLOAD:
        return new CFwMsgDllReadyForUnload;
    case QV_FWMSG_DLG_CHANGE_PANEL:
        return new CFwMsgDlgChangePanel;
    default:
        return nullptr;
    }
}

} // namespace

CQvFwUpdMsg* CQvFwUpdMsg::CreateMsgFromId(int id)
{
    // Id 0 and any id outside the table's range both give the shared invalid record.
    if (id < 1 || id >= QV_FWMSG_COUNT)
        return &g_invalid;
    // A null table slot falls through to a fresh heap record.
    if (CQvFwUpdMsg* singleton = g_singletons[id])
        return singleton;
    try {
        return NewHeapRecord(id);
    } catch (const std::bad_alloc& e) {
        WriteLogIfOpen(
            FormatText("*** SW_ERROR *** CQvFwUpdMsg::CreateMsgFromId(%d):%s threw a bad_alloc exception - %s\n", id,
                       MsgIdToName(id - 1), e.what()));
        return nullptr;
    }
}

const char* CQvFwUpdMsg::MsgIdToName(int index)
{
    // Index i names the catalogue entry of id i + 1: index 3 gives the name of id 4. An index out
    // of range falls back to the STATE_ENTER entry's name.
    if (index < 0 || index >= QV_FWMSG_COUNT - 1)
        return kFwMsgCatalogue[QV_FWMSG_STATE_ENTER].name;
    return kFwMsgCatalogue[index + 1].name;
}

void CQvFwUpdMsg::DeleteRecord(CQvFwUpdMsg* msg) noexcept
{
    if (msg == nullptr)
        return;
    // The record's own dispatch decides how it is released, so the caller need not know whether it
    // is shared or heap-built.
    static_cast<const CQvFwUpdMsgDispatch*>(msg->Header().m_pDispatch)->deleteRecord(msg);
}

std::string CQvFwUpdMsg::Name() const
{
    // The header keeps the name as UTF-16, and it is converted to UTF-8 on each call.
    return Utf16ToUtf8(Header().m_pszName);
}
