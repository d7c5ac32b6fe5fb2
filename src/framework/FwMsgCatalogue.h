// The message kinds, one class per catalogue id. They add nothing to
// CQvFwUpdMsg but their record: a kind is its id, name, flags and payload.
#pragma once

#include "framework/CQvFwUpdMsg.h"
#include "platform/ProcessIdentity.h"

// Only pointers to the state are handled here, so the declaration is enough; DelayStart keeps one
// in its record's void* m_pState.
class CQvFwUpdState;

// Kinds without a payload: the header is the whole record.
class CFwMsgInvalid final : public CQvFwUpdMsgKind<CFwMsgInvalid, QvFwUpdMsgHeader, QV_FWMSG_INVALID> {};
// The three state kinds, ids 1 to 3, carry only the header: 16 bytes in a 32-bit build and 32 in a
// 64-bit one.
class CFwMsgStateEnter final : public CQvFwUpdMsgKind<CFwMsgStateEnter, QvFwUpdMsgHeader, QV_FWMSG_STATE_ENTER> {};
class CFwMsgStateStart final : public CQvFwUpdMsgKind<CFwMsgStateStart, QvFwUpdMsgHeader, QV_FWMSG_STATE_START> {};
class CFwMsgStateExit final : public CQvFwUpdMsgKind<CFwMsgStateExit, QvFwUpdMsgHeader, QV_FWMSG_STATE_EXIT> {};
// Ids 5 to 8 follow; DelayStart's id 4 is skipped here because that kind has a payload and is
// declared further down.
class CFwMsgFirmwareUpdateTimeout final
    : public CQvFwUpdMsgKind<CFwMsgFirmwareUpdateTimeout, QvFwUpdMsgHeader, QV_FWMSG_FIRMWARE_UPDATE_TIMEOUT> {};
class CFwMsgBarProgressTimeout final
    : public CQvFwUpdMsgKind<CFwMsgBarProgressTimeout, QvFwUpdMsgHeader, QV_FWMSG_BAR_PROGRESS_TIMEOUT> {};
class CFwMsgTimeout3 final : public CQvFwUpdMsgKind<CFwMsgTimeout3, QvFwUpdMsgHeader, QV_FWMSG_TIMEOUT3> {};
class CFwMsgTimeout4 final : public CQvFwUpdMsgKind<CFwMsgTimeout4, QvFwUpdMsgHeader, QV_FWMSG_TIMEOUT4> {};
// Ids 11 and 12; unlike DllUpdate and DllReadyForUnload, these kinds carry nothing past the
// header.
class CFwMsgDllCancel final : public CQvFwUpdMsgKind<CFwMsgDllCancel, QvFwUpdMsgHeader, QV_FWMSG_DLL_CANCEL> {};
class CFwMsgDllExit final : public CQvFwUpdMsgKind<CFwMsgDllExit, QvFwUpdMsgHeader, QV_FWMSG_DLL_EXIT> {};
// The button kinds run from id 15 to 25 in the catalogue's order.
class CFwMsgAppBtnAccept final : public CQvFwUpdMsgKind<CFwMsgAppBtnAccept, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_ACCEPT> {
};
class CFwMsgAppBtnContinue final
    : public CQvFwUpdMsgKind<CFwMsgAppBtnContinue, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_CONTINUE> {};
class CFwMsgAppBtnErase final : public CQvFwUpdMsgKind<CFwMsgAppBtnErase, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_ERASE> {};
class CFwMsgAppBtnExit final : public CQvFwUpdMsgKind<CFwMsgAppBtnExit, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_EXIT> {};
class CFwMsgAppBtnInfo final : public CQvFwUpdMsgKind<CFwMsgAppBtnInfo, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_INFO> {};
class CFwMsgAppBtnMaximize final
    : public CQvFwUpdMsgKind<CFwMsgAppBtnMaximize, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_MAXIMIZE> {};
class CFwMsgAppBtnMinimize final
    : public CQvFwUpdMsgKind<CFwMsgAppBtnMinimize, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_MINIMIZE> {};
class CFwMsgAppBtnOkay final : public CQvFwUpdMsgKind<CFwMsgAppBtnOkay, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_OKAY> {};
class CFwMsgAppBtnRescan final : public CQvFwUpdMsgKind<CFwMsgAppBtnRescan, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_RESCAN> {
};
class CFwMsgAppBtnUnlock final : public CQvFwUpdMsgKind<CFwMsgAppBtnUnlock, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_UNLOCK> {
};
class CFwMsgAppBtnUpdate final : public CQvFwUpdMsgKind<CFwMsgAppBtnUpdate, QvFwUpdMsgHeader, QV_FWMSG_APP_BTN_UPDATE> {
};
// Ids 26 to 31 follow, then 32 to 36 below. Id 36 is the last one, one under QV_FWMSG_COUNT, so a
// new kind needs a new id, a class here and a place in the assertion at the end.
class CFwMsgAppCbHint final : public CQvFwUpdMsgKind<CFwMsgAppCbHint, QvFwUpdMsgHeader, QV_FWMSG_APP_CB_HINT> {};
class CFwMsgAppCbUnderstand final
    : public CQvFwUpdMsgKind<CFwMsgAppCbUnderstand, QvFwUpdMsgHeader, QV_FWMSG_APP_CB_UNDERSTAND> {};
class CFwMsgAppHypAbout final : public CQvFwUpdMsgKind<CFwMsgAppHypAbout, QvFwUpdMsgHeader, QV_FWMSG_APP_HYP_ABOUT> {};
class CFwMsgAppHypEULA final : public CQvFwUpdMsgKind<CFwMsgAppHypEULA, QvFwUpdMsgHeader, QV_FWMSG_APP_HYP_EULA> {};
class CFwMsgAppHypPolicy final : public CQvFwUpdMsgKind<CFwMsgAppHypPolicy, QvFwUpdMsgHeader, QV_FWMSG_APP_HYP_POLICY> {
};
class CFwMsgAppHypSupport final
    : public CQvFwUpdMsgKind<CFwMsgAppHypSupport, QvFwUpdMsgHeader, QV_FWMSG_APP_HYP_SUPPORT> {};
class CFwMsgAppCancel final : public CQvFwUpdMsgKind<CFwMsgAppCancel, QvFwUpdMsgHeader, QV_FWMSG_APP_CANCEL> {};
class CFwMsgAppOK final : public CQvFwUpdMsgKind<CFwMsgAppOK, QvFwUpdMsgHeader, QV_FWMSG_APP_OK> {};
class CFwMsgAppDriveUnlocked final
    : public CQvFwUpdMsgKind<CFwMsgAppDriveUnlocked, QvFwUpdMsgHeader, QV_FWMSG_APP_DRIVE_UNLOCKED> {};
class CFwMsgAppDriveLockedOut final
    : public CQvFwUpdMsgKind<CFwMsgAppDriveLockedOut, QvFwUpdMsgHeader, QV_FWMSG_APP_DRIVE_LOCKED_OUT> {};
class CFwMsgAppUiException final
    : public CQvFwUpdMsgKind<CFwMsgAppUiException, QvFwUpdMsgHeader, QV_FWMSG_APP_UI_EXCEPTION> {};

// The controller keeps one DelayStart and reuses it, so it is static although
// it lives on the heap; the controller deletes it when it goes.
class CFwMsgDelayStart final : public CQvFwUpdMsgKind<CFwMsgDelayStart, QvFwMsgDelayStartRecord, QV_FWMSG_DELAY_START> {
public:
    // Casts the record's void* back to the state type; the cast is valid only for a pointer that
    // went in as a CQvFwUpdState*, as SetState stores it.
    CQvFwUpdState* GetState() const noexcept { return static_cast<CQvFwUpdState*>(Data().m_pState); }
    // The state is kept as void* because the record is plain C; passing null clears it.
    void SetState(CQvFwUpdState* state) noexcept { Data().m_pState = state; }
};

// Its payload gives a module two window message ids, the main window's channel handle, the
// user-interface thread id and its own module handle. The record is 36 bytes on 32-bit and 64
// bytes on 64-bit, where the handles grow to 8 bytes.
class CFwMsgDllDataInit final
    : public CQvFwUpdMsgKind<CFwMsgDllDataInit, QvFwMsgDllDataInitRecord, QV_FWMSG_DLL_DATA_INIT> {};

// Normally the module allocates these; one built here starts zeroed, so its
// texts are terminated even before anything is written into them.
class CFwMsgDllUpdate final : public CQvFwUpdMsgKind<CFwMsgDllUpdate, QvFwMsgDllUpdateRecord, QV_FWMSG_DLL_UPDATE> {};

// The constructor stamps m_thread with the handle of the thread that runs it, so the record
// carries its creating thread; m_resultCode is left to the code that fills in the message.
class CFwMsgDllReadyForUnload final
    : public CQvFwUpdMsgKind<CFwMsgDllReadyForUnload, QvFwMsgDllReadyForUnloadRecord, QV_FWMSG_DLL_READY_FOR_UNLOAD> {
public:
    // Remembers the thread that created the record.
    CFwMsgDllReadyForUnload() noexcept { Data().m_thread = platform::CurrentThreadHandle(); }
};

// The panel id and result code sit at bytes 16 and 20 of a 32-bit record (24 bytes) and at bytes
// 32 and 36 of a 64-bit record (40 bytes).
class CFwMsgDlgChangePanel final
    : public CQvFwUpdMsgKind<CFwMsgDlgChangePanel, QvFwMsgDlgChangePanelRecord, QV_FWMSG_DLG_CHANGE_PANEL> {};

// Every kind keeps its record at offset 0 and adds no bytes of its own.
template <typename... Kinds>
inline constexpr bool kRecordsAtOffsetZero =
    ((std::is_standard_layout_v<Kinds> && sizeof(Kinds) == sizeof(typename Kinds::RecordType)) && ...);
// The fold checks each listed kind. Each must stay standard-layout, so it can have no virtual
// functions, and must be exactly the size of its record, so it adds no member. A kind left out of
// this list is not checked.
static_assert(kRecordsAtOffsetZero<
              CFwMsgInvalid, CFwMsgStateEnter, CFwMsgStateStart, CFwMsgStateExit, CFwMsgDelayStart,
              CFwMsgFirmwareUpdateTimeout, CFwMsgBarProgressTimeout, CFwMsgTimeout3, CFwMsgTimeout4, CFwMsgDllDataInit,
              CFwMsgDllUpdate, CFwMsgDllCancel, CFwMsgDllExit, CFwMsgDllReadyForUnload, CFwMsgDlgChangePanel,
              CFwMsgAppBtnAccept, CFwMsgAppBtnContinue, CFwMsgAppBtnErase, CFwMsgAppBtnExit, CFwMsgAppBtnInfo,
              CFwMsgAppBtnMaximize, CFwMsgAppBtnMinimize, CFwMsgAppBtnOkay, CFwMsgAppBtnRescan, CFwMsgAppBtnUnlock,
              CFwMsgAppBtnUpdate, CFwMsgAppCbHint, CFwMsgAppCbUnderstand, CFwMsgAppHypAbout, CFwMsgAppHypEULA,
              CFwMsgAppHypPolicy, CFwMsgAppHypSupport, CFwMsgAppCancel, CFwMsgAppOK, CFwMsgAppDriveUnlocked,
              CFwMsgAppDriveLockedOut, CFwMsgAppUiException>);
