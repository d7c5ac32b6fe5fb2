// One run through the boundary with the test module: what DllDataInit and
// DllUpdate carry, the module's DllReadyForUnload coming back through the
// window, and how the end of the run is logged when the module ends its
// thread, keeps records, keeps its thread, or names a thread we do not know.
#include "ModuleTestSupport.h"

#include "framework/CQvFwUpdMsg.h"
#include "framework/Utf16Text.h"

#include <gmock/gmock.h>

using namespace testing_support;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

constexpr const char* kWaitLine = "CUpdateController::m_fStDllWaitUntilDone - ";

class ModuleRun : public ModuleHostFixture {
protected:
    // The alarm after DllExit is cut to 300 ms so a thread that never ends
    // costs this little; no result depends on how long anything takes.
    ModuleRun() : ModuleHostFixture(nullptr, 300) {}

    // Loads, checks, starts and initialises the test module, as
    // AppStLoadBridgeDll does.
    uintptr_t Start(const TestModuleConfig& config)
    {
        LoadTestModule(config);
        EXPECT_TRUE(host.InterfaceVersionMatchesDLL());
        const QvModuleThreadObject* const thread = host.StartDllControlThread();
        EXPECT_NE(thread, nullptr);
        EXPECT_TRUE(host.SendDllDataInitToDll());
        return thread != nullptr ? thread->m_hThread : 0;
    }

    // DllUpdate, and the module's answer as the window got it.
    PostedRecord Update()
    {
        EXPECT_TRUE(host.SendDllUpdateToDll(ModuleUpdateData{}));
        const std::optional<PostedRecord> posted = window.Next();
        EXPECT_TRUE(posted.has_value());
        return posted.value_or(PostedRecord{});
    }
};

} // namespace

TEST_F(ModuleRun, DllDataInitCarriesTheFiveChannelValues)
{
    Start(DefaultConfig());
    const auto init = LastRecordSent<QvFwMsgDllDataInitRecord>();
    EXPECT_EQ(init.header.m_nMsgId, QV_FWMSG_DLL_DATA_INIT);
    EXPECT_EQ(init.m_contChanMsgId, TestWindow::kContChanMsgId);
    EXPECT_EQ(init.m_guiChanMsgId, TestWindow::kGuiChanMsgId);
    EXPECT_EQ(init.m_mainWindow, TestWindow::kWindow);
    EXPECT_EQ(init.m_uiThreadId, 4242u);
    EXPECT_EQ(init.m_moduleHandle, host.ModuleHandle());
    EXPECT_TRUE(host.AppHasReleasedAllDllMsgs());
    TestModuleFunction<TestModuleEndThreadFn>("TestModuleEndThread")();
}

TEST_F(ModuleRun, DllUpdateCarriesTheDriveAndTheImageWithTextsCutToTheirFields)
{
    Start(DefaultConfig());
    ModuleUpdateData data;
    data.productName = std::string(1100, 'P');
    data.serialNumber = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    data.productId = 0x2001;
    data.vendorId = 0xF1A0;
    data.firmwareVersion = 1019;
    data.firmwareFile = "/opt/plugins/data/Travelkin \xE2\x80\x93 1020.img";
    ASSERT_TRUE(host.SendDllUpdateToDll(data));

    const auto update = LastRecordSent<QvFwMsgDllUpdateRecord>();
    EXPECT_EQ(ReadUtf16Field(update.m_productName), std::string(1023, 'P'));
    EXPECT_EQ(update.m_productName[1023], 0);
    EXPECT_EQ(ReadUtf16Field(update.m_serialNumber), data.serialNumber.substr(0, 31));
    EXPECT_EQ(update.m_productId, 0x2001u);
    EXPECT_EQ(update.m_vendorId, 0xF1A0u);
    EXPECT_EQ(update.m_firmwareVersion, 1019u);
    EXPECT_EQ(update.m_instanceIds, &instanceIds);
    EXPECT_EQ(ReadUtf16Field(update.m_firmwarePath), data.firmwareFile);
    // The module's own tail is left as its allocator made it.
    EXPECT_EQ(std::count(std::begin(update.m_moduleData), std::end(update.m_moduleData), 0),
              QV_FWMSG_MODULE_DATA_BYTES);

    // The module answered through the window; it goes back to it once handled.
    const std::optional<PostedRecord> posted = window.Next();
    ASSERT_TRUE(posted.has_value());
    EXPECT_FALSE(host.AppHasReleasedAllDllMsgs());
    EXPECT_TRUE(host.ReleaseDllMsg(CQvFwUpdMsg::FromRecord(posted->record)));
    EXPECT_TRUE(host.AppHasReleasedAllDllMsgs());
    TestModuleFunction<TestModuleEndThreadFn>("TestModuleEndThread")();
}

TEST_F(ModuleRun, ReadyForUnloadThenExitEndsWithThePluginsExit)
{
    TestModuleConfig config = DefaultConfig();
    config.resultCode = 18;
    const uintptr_t thread = Start(config);
    const PostedRecord posted = Update();
    EXPECT_EQ(posted.window, TestWindow::kWindow);
    EXPECT_EQ(posted.messageId, TestWindow::kContChanMsgId);
    EXPECT_EQ(posted.param2, 0u);

    CQvFwUpdMsg* const msg = CQvFwUpdMsg::FromRecord(posted.record);
    const std::optional<UpdateModuleHost::ReadyForUnload> ready = host.TakeReadyForUnload(*msg);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(ready->thread, thread);
    EXPECT_EQ(ready->resultCode, 18);
    EXPECT_TRUE(host.ReleaseDllMsg(msg));

    EXPECT_EQ(host.FinishModuleRun(ready->thread), CQvFwUpdTimerAlarm::kObjectSignalled);
    EXPECT_EQ(LastRecordSent<QvFwUpdMsgHeader>().m_nMsgId, QV_FWMSG_DLL_EXIT);
    EXPECT_THAT(log.Lines(), Contains(std::string(kWaitLine) + "Received DLL Return Code:18"));
    EXPECT_EQ(log.Lines().back(), std::string(kWaitLine) + "Terminated by Plugin Exit - DLL Msgs Drained");
    EXPECT_TRUE(host.WaitForModuleThread(thread, 0));
}

TEST_F(ModuleRun, EndOfRunTellsWhatTheModuleLeftBehind)
{
    struct Case {
        const char* what;
        bool keepRecord;
        bool keepThread;
        bool unknownThread;
        uint32_t outcome;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a record not returned", true, false, false, CQvFwUpdTimerAlarm::kObjectSignalled,
         "Terminated by Plugin Exit - DLL Msgs Not Drained"},
        {"a thread kept alive after DllExit", false, true, false, CQvFwUpdTimerAlarm::kTimerElapsed,
         "Terminated by Timeout - DLL Msgs Drained"},
        {"a thread handle we never gave out", false, false, true, CQvFwUpdTimerAlarm::kWaitFailed,
         "Terminated by Unexpected Wait Event - DLL Msgs Drained"},
    };
    TestModuleConfig config = DefaultConfig();
    LoadTestModule(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config.keepThreadAfterExit = c.keepThread ? 1 : 0;
        TestModuleFunction<TestModuleConfigureFn>("TestModuleConfigure")(&config);
        const QvModuleThreadObject* const thread = host.StartDllControlThread();
        ASSERT_NE(thread, nullptr);
        const uintptr_t handle = thread->m_hThread;
        ASSERT_TRUE(host.SendDllDataInitToDll());
        // The program still holding the answer (a deferred message) is a
        // record not returned.
        CQvFwUpdMsg* const ready = CQvFwUpdMsg::FromRecord(Update().record);
        if (!c.keepRecord) {
            EXPECT_TRUE(host.ReleaseDllMsg(ready));
        }

        EXPECT_EQ(host.FinishModuleRun(c.unknownThread ? handle + 1000 : handle), c.outcome);
        EXPECT_EQ(log.Lines().back(), std::string(kWaitLine) + c.line);

        // Tidy up for the next case.
        if (c.keepRecord) {
            EXPECT_TRUE(host.ReleaseDllMsg(ready));
        }
        TestModuleFunction<TestModuleEndThreadFn>("TestModuleEndThread")();
        EXPECT_TRUE(host.WaitForModuleThread(handle, 30000));
    }
}

TEST_F(ModuleRun, OnlyADllReadyForUnloadIsTakenAsTheModulesAnswer)
{
    std::unique_ptr<CQvFwUpdMsg, void (*)(CQvFwUpdMsg*)> other(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLL_EXIT),
                                                               &CQvFwUpdMsg::DeleteRecord);
    const size_t lines = LineCount();
    EXPECT_FALSE(host.TakeReadyForUnload(*other).has_value());
    EXPECT_EQ(LineCount(), lines);
}
