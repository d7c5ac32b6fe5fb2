// A message as the framework's queues, state machines and the update modules
// see it: a pointer to a record that starts with QvFwUpdMsgHeader. The class
// has no data of its own; each kind (FwMsgCatalogue.h) holds its record at
// offset 0, so a CQvFwUpdMsg* and the record's address are the same pointer,
// also for records a module allocated.
#pragma once

#include "framework/MsgRecords.h"

#include <cstdint>
#include <string>
#include <type_traits>

class CQvFwUpdMsg;

// Name and flags of each catalogue id, indexed by id.
struct FwMsgCatalogueEntry {
    const char* name;             // what MsgIdToName gives and error texts quote
    const QvFwChar16* recordName; // the record's own m_pszName
    bool isStatic;
    bool isDllMsg;
};

inline constexpr FwMsgCatalogueEntry kFwMsgCatalogue[QV_FWMSG_COUNT] = {
    {"Invalid", u"Invalid", true, false},
    {"StateEnter", u"StateEnter", true, false},
    {"StateStart", u"StateStart", true, false},
    {"StateExit", u"StateExit", true, false},
    {"DelayStart", u"DelayStart", true, false},
    // The one kind whose record carries a name of its own.
    {"FirmwareUpdateTimeout", u"UpdateTimeout", true, false},
    {"BarProgressTimeout", u"BarProgressTimeout", true, false},
    {"Timeout3", u"Timeout3", true, false},
    {"Timeout4", u"Timeout4", true, false},
    {"DllDataInit", u"DllDataInit", false, true},
    {"DllUpdate", u"DllUpdate", false, true},
    {"DllCancel", u"DllCancel", true, true},
    {"DllExit", u"DllExit", true, true},
    {"DllReadyForUnload", u"DllReadyForUnload", false, true},
    {"DlgChangePanel", u"DlgChangePanel", false, false},
    {"AppBtnAccept", u"AppBtnAccept", true, false},
    {"AppBtnContinue", u"AppBtnContinue", true, false},
    {"AppBtnErase", u"AppBtnErase", true, false},
    {"AppBtnExit", u"AppBtnExit", true, false},
    {"AppBtnInfo", u"AppBtnInfo", true, false},
    {"AppBtnMaximize", u"AppBtnMaximize", true, false},
    {"AppBtnMinimize", u"AppBtnMinimize", true, false},
    {"AppBtnOkay", u"AppBtnOkay", true, false},
    {"AppBtnRescan", u"AppBtnRescan", true, false},
    {"AppBtnUnlock", u"AppBtnUnlock", true, false},
    {"AppBtnUpdate", u"AppBtnUpdate", true, false},
    {"AppCbHint", u"AppCbHint", true, false},
    {"AppCbUnderstand", u"AppCbUnderstand", true, false},
    {"AppHypAbout", u"AppHypAbout", true, false},
    {"AppHypEULA", u"AppHypEULA", true, false},
    {"AppHypPolicy", u"AppHypPolicy", true, false},
    {"AppHypSupport", u"AppHypSupport", true, false},
    {"AppCancel", u"AppCancel", true, false},
    {"AppOK", u"AppOK", true, false},
    {"AppDriveUnlocked", u"AppDriveUnlocked", true, false},
    {"AppDriveLockedOut", u"AppDriveLockedOut", true, false},
    {"AppUiException", u"AppUiException", true, false},
};

// Our side's dispatch table, what m_pDispatch points to in every record this
// program creates. A module's record points to the module's own table, which
// we never call.
struct CQvFwUpdMsgDispatch {
    void (*deleteRecord)(CQvFwUpdMsg* msg) noexcept;
};

class CQvFwUpdMsg {
public:
    CQvFwUpdMsg(const CQvFwUpdMsg&) = delete;
    CQvFwUpdMsg& operator=(const CQvFwUpdMsg&) = delete;

    // The message for a catalogue id: the kind's process-lifetime singleton,
    // or a fresh heap record. Any other id gives the "Invalid" singleton.
    // Null only when a heap record could not be allocated (logged).
    [[nodiscard]] static CQvFwUpdMsg* CreateMsgFromId(int id);

    // The catalogue name of id index + 1; an index outside 0 to 35 gives
    // "StateEnter", so callers map unknown ids to "Invalid" themselves.
    [[nodiscard]] static const char* MsgIdToName(int index);

    // The program's view of a record that a module allocated.
    [[nodiscard]] static CQvFwUpdMsg* FromRecord(QvFwUpdMsgHeader* record) noexcept
    {
        return reinterpret_cast<CQvFwUpdMsg*>(record);
    }

    // Frees a record this program created, through its kind's own deleter.
    // Flags are not looked at: the caller has decided that the record goes.
    static void DeleteRecord(CQvFwUpdMsg* msg) noexcept;

    [[nodiscard]] int32_t GetMsgId() const noexcept { return Header().m_nMsgId; }

    QvFwUpdMsgHeader& Header() noexcept { return *reinterpret_cast<QvFwUpdMsgHeader*>(this); }
    const QvFwUpdMsgHeader& Header() const noexcept { return *reinterpret_cast<const QvFwUpdMsgHeader*>(this); }

    // The record's own name (m_pszName) as UTF-8, for log lines.
    [[nodiscard]] std::string Name() const;

protected:
    constexpr CQvFwUpdMsg() noexcept = default;
    // Not virtual: a record's layout has no room for a C++ vtable, so
    // deletion goes through DeleteRecord and the record's dispatch table.
    ~CQvFwUpdMsg() = default;
};

// One kind of message: Kind is the final class, Record its C record, Id its
// catalogue id. Name and flags come from the catalogue; the payload starts
// zeroed.
template <typename Kind, typename Record, int Id> class CQvFwUpdMsgKind : public CQvFwUpdMsg {
public:
    using RecordType = Record;
    static constexpr int kId = Id;

    constexpr CQvFwUpdMsgKind() noexcept
        : CQvFwUpdMsgKind(kFwMsgCatalogue[Id].recordName, kFwMsgCatalogue[Id].isStatic, kFwMsgCatalogue[Id].isDllMsg)
    {
    }

    Record& Data() noexcept { return m_record; }
    const Record& Data() const noexcept { return m_record; }

protected:
    // A kind whose name or flags differ from the catalogue's entry for Id.
    constexpr CQvFwUpdMsgKind(const QvFwChar16* name, bool isStatic, bool isDllMsg) noexcept
    {
        QvFwUpdMsgHeader& h = HeaderOf(m_record);
        h.m_pDispatch = &kDispatch;
        h.m_nMsgId = Id;
        h.m_pszName = name;
        h.m_bStatic = isStatic ? 1 : 0;
        h.m_bDllMsg = isDllMsg ? 1 : 0;
        h.m_bDeferred = 0;
    }

private:
    static constexpr QvFwUpdMsgHeader& HeaderOf(Record& r) noexcept
    {
        if constexpr (std::is_same_v<Record, QvFwUpdMsgHeader>)
            return r;
        else
            return r.header;
    }
    static void DeleteKind(CQvFwUpdMsg* msg) noexcept { delete static_cast<Kind*>(msg); }
    static constexpr CQvFwUpdMsgDispatch kDispatch{&DeleteKind};

    Record m_record{};
};
