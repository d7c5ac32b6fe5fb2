/*
 * Tests the message records built from catalogue ids: one shared record for singleton kinds and a
 * new heap record otherwise, fallbacks for unknown ids and name indexes, and zeroed payloads. It
 * also covers records that are their own wire layout, module-built records read through their
 * header, null with a log line when allocation fails, and the UTF-16 field writer and reader.
 * Global new and delete are replaced for this test program, so a test can arm a per-thread counter
 * and make its next allocations throw. Heap records are given back with DeleteRecord.
 */
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/FwMsgCatalogue.h"
#include "framework/Utf16Text.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using testing_support::ScopedLog;

// This test program allocates through these, so a test can make the next
// allocation of its own thread fail as if memory had run out.
namespace {
// How many coming allocations on this thread throw; thread_local, so other threads' allocations
// are untouched.
thread_local int t_failAllocations = 0;
}

// While the counter is positive it counts down and throws; otherwise memory comes from malloc,
// asking 1 byte for a zero size so that a null result means failure.
void* operator new(std::size_t size)
{
    if (t_failAllocations > 0) {
        --t_failAllocations;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The array form goes through the single form so the counter covers it.
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
// Turns the throw, injected or real, into nullptr as the nothrow form requires.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}
// Each delete form frees with free, matching the malloc in operator new.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

// One catalogue row: the test's expectations for one id.
struct CatalogueRow {
    int id;
    const char* name;       // catalogue name
    const char* recordName; // the record's own name
    // The same pointer comes back on every create of this id.
    bool singleton;
    // Expected values of the header's m_bStatic and m_bDllMsg.
    int isStatic;
    int isDllMsg;
};

// The catalogue as the update modules and the rest of the program know it.
const CatalogueRow kCatalogue[] = {
    {0, "Invalid", "Invalid", true, 1, 0},
    {1, "StateEnter", "StateEnter", true, 1, 0},
    {2, "StateStart", "StateStart", true, 1, 0},
    {3, "StateExit", "StateExit", true, 1, 0},
    {4, "DelayStart", "DelayStart", false, 1, 0},
    {5, "FirmwareUpdateTimeout", "UpdateTimeout", true, 1, 0},
    {6, "BarProgressTimeout", "BarProgressTimeout", true, 1, 0},
    {7, "Timeout3", "Timeout3", true, 1, 0},
    {8, "Timeout4", "Timeout4", true, 1, 0},
    {9, "DllDataInit", "DllDataInit", false, 0, 1},
    {10, "DllUpdate", "DllUpdate", false, 0, 1},
    {11, "DllCancel", "DllCancel", true, 1, 1},
    {12, "DllExit", "DllExit", false, 1, 1},
    {13, "DllReadyForUnload", "DllReadyForUnload", false, 0, 1},
    {14, "DlgChangePanel", "DlgChangePanel", false, 0, 0},
    {15, "AppBtnAccept", "AppBtnAccept", true, 1, 0},
    {16, "AppBtnContinue", "AppBtnContinue", true, 1, 0},
    {17, "AppBtnErase", "AppBtnErase", true, 1, 0},
    {18, "AppBtnExit", "AppBtnExit", true, 1, 0},
    {19, "AppBtnInfo", "AppBtnInfo", true, 1, 0},
    {20, "AppBtnMaximize", "AppBtnMaximize", true, 1, 0},
    {21, "AppBtnMinimize", "AppBtnMinimize", true, 1, 0},
    {22, "AppBtnOkay", "AppBtnOkay", true, 1, 0},
    {23, "AppBtnRescan", "AppBtnRescan", true, 1, 0},
    {24, "AppBtnUnlock", "AppBtnUnlock", true, 1, 0},
    {25, "AppBtnUpdate", "AppBtnUpdate", true, 1, 0},
    {26, "AppCbHint", "AppCbHint", true, 1, 0},
    {27, "AppCbUnderstand", "AppCbUnderstand", true, 1, 0},
    {28, "AppHypAbout", "AppHypAbout", true, 1, 0},
    {29, "AppHypEULA", "AppHypEULA", true, 1, 0},
    {30, "AppHypPolicy", "AppHypPolicy", true, 1, 0},
    {31, "AppHypSupport", "AppHypSupport", true, 1, 0},
    {32, "AppCancel", "AppCancel", true, 1, 0},
    {33, "AppOK", "AppOK", true, 1, 0},
    {34, "AppDriveUnlocked", "AppDriveUnlocked", true, 1, 0},
    {35, "AppDriveLockedOut", "AppDriveLockedOut", true, 1, 0},
    {36, "AppUiException", "AppUiException", true, 1, 0},
};

// n of zero gives true.
bool AllBytesZero(const void* p, size_t n)
{
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

} // namespace

// Each id is created twice: singletons must give one pointer, other kinds two that are then
// deleted. Name() is the record's own name, which can differ from the catalogue name, as for id 5.
TEST(Messages, EveryCatalogueIdGivesItsKind)
{
    ASSERT_EQ(std::size(kCatalogue), size_t{37});
    for (const CatalogueRow& row : kCatalogue) {
        SCOPED_TRACE(row.name);
        CQvFwUpdMsg* first = CQvFwUpdMsg::CreateMsgFromId(row.id);
        CQvFwUpdMsg* second = CQvFwUpdMsg::CreateMsgFromId(row.id);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->GetMsgId(), row.id);
        EXPECT_EQ(first->Name(), row.recordName);
        EXPECT_EQ(first->Header().m_bStatic, row.isStatic);
        EXPECT_EQ(first->Header().m_bDllMsg, row.isDllMsg);
        EXPECT_EQ(first->Header().m_bDeferred, 0);
        // Name indexes are one below ids: MsgIdToName(id - 1) gives the name of id, so id 0 has no
        // index.
        if (row.id > 0) {
            EXPECT_STREQ(CQvFwUpdMsg::MsgIdToName(row.id - 1), row.name);
        }
        if (row.singleton) {
            EXPECT_EQ(first, second);
        } else {
            EXPECT_NE(first, second);
            CQvFwUpdMsg::DeleteRecord(first);
            CQvFwUpdMsg::DeleteRecord(second);
        }
    }
}

TEST(Messages, UnknownIdsAndIndexesFallBack)
{
    CQvFwUpdMsg* invalid = CQvFwUpdMsg::CreateMsgFromId(0);
    // Any id outside 0 to 36 gives the shared id-0 record.
    for (int id : {37, -1, 1000, INT_MIN, INT_MAX})
        EXPECT_EQ(CQvFwUpdMsg::CreateMsgFromId(id), invalid) << id;
    EXPECT_EQ(invalid->GetMsgId(), 0);

    // Indexes outside 0 to 35 fall back to index 0's name, StateEnter.
    for (int index : {-1, 36, 1000, INT_MIN})
        EXPECT_STREQ(CQvFwUpdMsg::MsgIdToName(index), "StateEnter") << index;
    EXPECT_STREQ(CQvFwUpdMsg::MsgIdToName(0), "StateEnter");
    EXPECT_STREQ(CQvFwUpdMsg::MsgIdToName(35), "AppUiException");
}

TEST(Messages, SingletonsAreSharedAcrossThreads)
{
    // Four threads create the same singleton at once; each must get the pointer the main thread
    // gets afterwards.
    std::vector<CQvFwUpdMsg*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_APP_BTN_EXIT); });
    for (auto& t : threads)
        t.join();
    for (CQvFwUpdMsg* m : seen)
        EXPECT_EQ(m, CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_APP_BTN_EXIT));
}

// Each heap kind must start with its numbers zero and its pointers null.
TEST(Messages, HeapRecordsStartWithTheirPayloadInitialised)
{
    auto* delay = static_cast<CFwMsgDelayStart*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DELAY_START));
    EXPECT_EQ(delay->GetState(), nullptr);
    auto* init = static_cast<CFwMsgDllDataInit*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLL_DATA_INIT));
    const auto& i = init->Data();
    EXPECT_EQ(i.m_contChanMsgId | i.m_guiChanMsgId | i.m_uiThreadId, 0u);
    EXPECT_EQ(i.m_mainWindow, 0u);
    EXPECT_EQ(i.m_moduleHandle, nullptr);
    auto* panel = static_cast<CFwMsgDlgChangePanel*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLG_CHANGE_PANEL));
    EXPECT_EQ(panel->Data().m_panelId, 0);
    EXPECT_EQ(panel->Data().m_resultCode, 0);
    auto* update = static_cast<CFwMsgDllUpdate*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLL_UPDATE));
    const QvFwMsgDllUpdateRecord& u = update->Data();
    // Only the header is filled in; every later byte of the record must be zero.
    EXPECT_TRUE(AllBytesZero(reinterpret_cast<const char*>(&u) + sizeof u.header, sizeof u - sizeof u.header));

    // The record the program sees is the object itself: a module gets the
    // same address for the header.
    EXPECT_EQ(static_cast<void*>(&update->Data()), static_cast<void*>(update));
    EXPECT_EQ(static_cast<void*>(&update->Header()), static_cast<void*>(update));

    // DllReadyForUnload remembers the thread that built it.
    CQvFwUpdMsg* ready = nullptr;
    // The thread is joined before m_thread is compared with its pthread_t taken as an integer.
    pthread_t builder{};
    std::thread t([&] {
        builder = pthread_self();
        ready = CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLL_READY_FOR_UNLOAD);
    });
    t.join();
    EXPECT_EQ(static_cast<CFwMsgDllReadyForUnload*>(ready)->Data().m_thread, static_cast<uintptr_t>(builder));
    EXPECT_EQ(static_cast<CFwMsgDllReadyForUnload*>(ready)->Data().m_resultCode, 0);

    // Only the heap records are given back.
    for (CQvFwUpdMsg* m : {static_cast<CQvFwUpdMsg*>(delay), static_cast<CQvFwUpdMsg*>(init),
                           static_cast<CQvFwUpdMsg*>(panel), static_cast<CQvFwUpdMsg*>(update), ready})
        CQvFwUpdMsg::DeleteRecord(m);
}

TEST(Messages, ModuleRecordIsReadThroughTheCommonHeader)
{
    // A record as a C module would build it, with its own dispatch table.
    static const int moduleTable = 0;
    static const char16_t moduleName[] = u"DllReadyForUnload";
    QvFwMsgDllReadyForUnloadRecord record{};
    // The dispatch pointer names a table the program never made; FromRecord must still hand back
    // the same address and read id, name and payload through it.
    record.header.m_pDispatch = &moduleTable;
    record.header.m_nMsgId = QV_FWMSG_DLL_READY_FOR_UNLOAD;
    record.header.m_pszName = moduleName;
    record.header.m_bDllMsg = 1;
    record.m_resultCode = 7;

    CQvFwUpdMsg* msg = CQvFwUpdMsg::FromRecord(&record.header);
    EXPECT_EQ(static_cast<void*>(msg), static_cast<void*>(&record));
    EXPECT_EQ(msg->GetMsgId(), QV_FWMSG_DLL_READY_FOR_UNLOAD);
    EXPECT_EQ(msg->Name(), "DllReadyForUnload");
    EXPECT_EQ(static_cast<CFwMsgDllReadyForUnload*>(msg)->Data().m_resultCode, 7);

    record.header.m_pszName = nullptr;
    EXPECT_EQ(msg->Name(), "");
}

TEST(Messages, AllocationFailureIsLoggedAndGivesNull)
{
    ScopedLog log;
    struct Case {
        int id;
        const char* name;
    };
    const Case cases[] = {{4, "DelayStart"}, {9, "DllDataInit"},        {10, "DllUpdate"},
                          {12, "DllExit"},   {13, "DllReadyForUnload"}, {14, "DlgChangePanel"}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // Armed just before the create and disarmed just after, so no allocation outside it fails.
        t_failAllocations = 1;
        EXPECT_EQ(CQvFwUpdMsg::CreateMsgFromId(c.id), nullptr) << c.name;
        t_failAllocations = 0;
        expected.push_back(std::string("*** SW_ERROR *** CQvFwUpdMsg::CreateMsgFromId(") + std::to_string(c.id) +
                           "):" + c.name + " threw a bad_alloc exception - std::bad_alloc");
        // The text ends in a newline of its own, so each entry is followed
        // by an empty line.
        expected.emplace_back();
    }
    EXPECT_EQ(log.Lines(), expected);

    // Singletons need no memory: they keep coming.
    t_failAllocations = 1;
    EXPECT_NE(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_FIRMWARE_UPDATE_TIMEOUT), nullptr);
    // Disarmed again, since a create that allocates nothing leaves the counter armed.
    t_failAllocations = 0;
}

TEST(Messages, AllocationFailureWithoutLogStillGivesNull)
{
    // With no log instance the failure must still give null rather than throw from the logging.
    ApplicationLog::DeleteInstance();
    t_failAllocations = 1;
    EXPECT_EQ(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLG_CHANGE_PANEL), nullptr);
    t_failAllocations = 0;
}

// The text is cut so a terminating NUL fits: 5 units hold 4 characters. A surrogate pair that
// would leave no room for it is dropped whole, and each byte of an invalid sequence becomes one
// U+FFFD.
TEST(Utf16Fields, WritingCutsInsideTheFieldAndKeepsPairsWhole)
{
    struct Case {
        const char* label;
        std::string utf8;
        size_t fieldChars;
        std::u16string expected;
    };
    const Case cases[] = {
        {"fits", "Quillvane Drive", 32, u"Quillvane Drive"},
        {"exactly fills", "ABCD", 5, u"ABCD"},
        {"one too many", "ABCDE", 5, u"ABCD"},
        {"empty", "", 5, u""},
        {"two- and three-byte forms", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", 16, u"\u00E9t\u00E9 \u20AC"},
        {"pair that fits", "ab\xF0\x9F\x92\xBE", 5, u"ab\U0001F4BE"},
        {"pair cut in half is dropped", "abc\xF0\x9F\x92\xBE", 5, u"abc"},
        {"stray continuation byte", "a\x80z", 8, u"a\uFFFDz"},
        {"overlong slash", "a\xC0\xAFz", 8, u"a\uFFFD\uFFFDz"},
        {"encoded surrogate", "a\xED\xA0\x80z", 8, u"a\uFFFD\uFFFD\uFFFDz"},
        {"sequence cut short at the end", "ab\xE2\x82", 8, u"ab\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 8, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<char16_t> field(c.fieldChars + 2, u'#');
        WriteUtf16Field(std::span(field.data(), c.fieldChars), c.utf8);
        EXPECT_EQ(std::u16string(field.data()), c.expected);
        // Nothing behind the field is touched.
        EXPECT_EQ(field[c.fieldChars], u'#');
        EXPECT_EQ(field[c.fieldChars + 1], u'#');
    }

    // A zero-length field gets nothing, not even a NUL.
    char16_t none[1] = {u'#'};
    WriteUtf16Field(std::span(none, 0), "x");
    EXPECT_EQ(none[0], u'#');
}

TEST(Utf16Fields, DllUpdateTextsRoundTrip)
{
    auto* update = static_cast<CFwMsgDllUpdate*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLL_UPDATE));
    QvFwMsgDllUpdateRecord& r = update->Data();
    WriteUtf16Field(r.m_productName, "Quillvane \xC3\x9C"
                                     "ber Drive");
    // 40 characters go into a field that the test expects to give back 31.
    WriteUtf16Field(r.m_serialNumber, std::string(40, '7'));
    WriteUtf16Field(r.m_firmwarePath, "/var/lib/plug-ins/fw-\xF0\x9F\x92\xBE.bin");
    EXPECT_EQ(ReadUtf16Field(r.m_productName), "Quillvane \xC3\x9C"
                                               "ber Drive");
    EXPECT_EQ(ReadUtf16Field(r.m_serialNumber), std::string(31, '7'));
    EXPECT_EQ(ReadUtf16Field(r.m_firmwarePath), "/var/lib/plug-ins/fw-\xF0\x9F\x92\xBE.bin");
    // The module's own tail is left as it was.
    EXPECT_TRUE(AllBytesZero(r.m_moduleData, sizeof r.m_moduleData));

    // A field without NUL is read to its end; a lone surrogate reads as U+FFFD.
    const char16_t unterminated[3] = {u'a', 0xD800, u'b'};
    EXPECT_EQ(ReadUtf16Field(unterminated), "a\xEF\xBF\xBD"
                                            "b");
    CQvFwUpdMsg::DeleteRecord(update);
}
