// Loading an update module and the record operations of the program's side,
// each failure with its one log line: real modules loaded with dlopen (the
// test module told how to misbehave, and a build of it without its sixth
// entry point), a file that is no library, a file that is not there.
#include "ModuleTestSupport.h"

#include "controller/ModuleThread.h"
#include "framework/CQvFwUpdMsg.h"

#include <gmock/gmock.h>

#include <fstream>
#include <memory>

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class ModuleLoad : public ModuleHostFixture {
protected:
    // The lines one call wrote.
    template <typename Call> std::vector<std::string> LinesOf(Call call)
    {
        const std::vector<std::string> before = log.Lines();
        call();
        const std::vector<std::string> after = log.Lines();
        return std::vector<std::string>(after.begin() + static_cast<long>(before.size()), after.end());
    }
};

const std::string kLoad = "*** SW_ERROR *** CUpdateController::LoadBrDll - ";

// A record of this program's own, as a caller might wrongly pass on.
using ProgramRecord = std::unique_ptr<CQvFwUpdMsg, void (*)(CQvFwUpdMsg*)>;
ProgramRecord MakeProgramRecord(int id)
{
    return ProgramRecord(CQvFwUpdMsg::CreateMsgFromId(id), &CQvFwUpdMsg::DeleteRecord);
}

} // namespace

TEST_F(ModuleLoad, LoadsAModuleWithAllSixEntryPointsAndPassesItsHandleOn)
{
    EXPECT_THAT(LinesOf([&] { EXPECT_TRUE(host.LoadBrDll(kTestPluginDir, kTestModuleFile)); }), ElementsAre());
    EXPECT_NE(host.ModuleHandle(), nullptr);
    EXPECT_TRUE(host.EntryPointsMapped());
    EXPECT_EQ(channel.moduleHandle, host.ModuleHandle());
    EXPECT_TRUE(host.InterfaceVersionMatchesDLL());

    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.LoadBrDll(kTestPluginDir, kTestModuleFile)); }),
                ElementsAre(kLoad + "DLL qv_test_module.so Has Already been loaded"));
}

TEST_F(ModuleLoad, FilesThatCannotBeLoadedAreReportedWithTheSystemError)
{
    const std::filesystem::path junk = log.Dir().Path() / "Junk.so";
    {
        std::ofstream out(junk);
        out << "not a shared library\n";
    }
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.LoadBrDll(kTestPluginDir, "Missing.so")); }),
                ElementsAre(kLoad + "LoadLibarayEx failed for Missing.so, error:2"));
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.LoadBrDll(log.Dir().Path(), "Junk.so")); }),
                ElementsAre(HasSubstr(kLoad + "LoadLibarayEx failed for Junk.so, error:")));
    // A plug-in folder that is not there is reported, and the load still tried.
    const std::filesystem::path gone = log.Dir().Path() / "gone";
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.LoadBrDll(gone, "Any.so")); }),
                ElementsAre(kLoad + "SetDllDirectory failed for " + gone.string() + ", error:2",
                            kLoad + "LoadLibarayEx failed for Any.so, error:2"));
    EXPECT_EQ(host.ModuleHandle(), nullptr);
    EXPECT_EQ(channel.moduleHandle, nullptr);
}

TEST_F(ModuleLoad, ModuleWithoutItsSixthEntryPointStaysLoadedButNothingOfItIsCalled)
{
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.LoadBrDll(kTestPluginDir, kTestModuleWithoutReleasedFile)); }),
                ElementsAre(kLoad + "GetProcAddress failed for at least one of the functions, error:2"));
    EXPECT_NE(host.ModuleHandle(), nullptr);
    EXPECT_FALSE(host.EntryPointsMapped());

    // Its five other functions are there, but the program does not use them.
    const ProgramRecord exit = MakeProgramRecord(QV_FWMSG_DLL_EXIT);
    EXPECT_THAT(
        LinesOf([&] {
            EXPECT_FALSE(host.InterfaceVersionMatchesDLL());
            EXPECT_EQ(host.StartDllControlThread(), nullptr);
            EXPECT_EQ(host.AllocateDllMsg(QV_FWMSG_DLL_DATA_INIT), nullptr);
            EXPECT_FALSE(host.SendInterfaceMsgToDll(nullptr, exit.get()));
            EXPECT_FALSE(host.ReleaseDllMsg(exit.get()));
        }),
        ElementsAre("*** SW_ERROR *** CUpdateController::InterfaceVersionMatchesDLL - DLL functions not yet mapped",
                    "*** SW_ERROR *** CUpdateController::StartDllControlThread - DLL functions not yet mapped",
                    "*** SW_ERROR *** CUpdateController::AllocateDllMsg - DLL function AllocFwUpdDllMsg not yet "
                    "mapped, msg DllDataInit",
                    "*** SW_ERROR *** CUpdateController::SendInterfaceMsgToDll - DLL function SendFwUpdDllMsg() not "
                    "mapped to send msg DllExit to the DLL"));
    // Without the entry point nothing can say records are missing.
    EXPECT_TRUE(host.AppHasReleasedAllDllMsgs());
}

TEST_F(ModuleLoad, InterfaceVersionMustBe243)
{
    const std::string prefix = "*** SW_ERROR *** CUpdateController::InterfaceVersionMatchesDLL - ";
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.InterfaceVersionMatchesDLL()); }),
                ElementsAre(prefix + "DLL functions not yet mapped"));

    struct Case {
        uint32_t version;
        bool accepted;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {243, true, {}},
        {242, false, {prefix + "Interface Versions do not match, UpdateController:243, BridgeDllController:242"}},
        {244, false, {prefix + "Interface Versions do not match, UpdateController:243, BridgeDllController:244"}},
        {0, false, {prefix + "failed to get the DLL interface version qv_test_module.so"}},
    };
    TestModuleConfig config = DefaultConfig();
    LoadTestModule(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        config.version = c.version;
        TestModuleFunction<TestModuleConfigureFn>("TestModuleConfigure")(&config);
        EXPECT_EQ(LinesOf([&] { EXPECT_EQ(host.InterfaceVersionMatchesDLL(), c.accepted); }), c.lines);
    }
}

TEST_F(ModuleLoad, ControlThreadIsTheHostsOwnAndANullOneIsReported)
{
    EXPECT_THAT(
        LinesOf([&] { EXPECT_EQ(host.StartDllControlThread(), nullptr); }),
        ElementsAre("*** SW_ERROR *** CUpdateController::StartDllControlThread - DLL functions not yet mapped"));

    TestModuleConfig config = DefaultConfig();
    config.nullThread = 1;
    LoadTestModule(config);
    EXPECT_THAT(LinesOf([&] { EXPECT_EQ(host.StartDllControlThread(), nullptr); }),
                ElementsAre("*** SW_ERROR *** CUpdateController::StartDllControlThread - failed to start the DLL "
                            "thread qv_test_module.so"));

    config.nullThread = 0;
    TestModuleFunction<TestModuleConfigureFn>("TestModuleConfigure")(&config);
    const QvModuleThreadObject* const thread = host.StartDllControlThread();
    ASSERT_NE(thread, nullptr);
    const std::shared_ptr<ModuleThread> running = ModuleThread::Find(thread->m_hThread);
    ASSERT_NE(running, nullptr);
    EXPECT_FALSE(host.WaitForModuleThread(thread->m_hThread, 0));
    TestModuleFunction<TestModuleEndThreadFn>("TestModuleEndThread")();
    EXPECT_TRUE(host.WaitForModuleThread(thread->m_hThread, 30000));
    EXPECT_TRUE(running->HasEnded());
    // Handles this program never gave out name no thread.
    EXPECT_EQ(ModuleThread::Find(0), nullptr);
    EXPECT_EQ(ModuleThread::Find(thread->m_hThread + 1000), nullptr);
}

TEST_F(ModuleLoad, AllocationFailuresNameTheRecord)
{
    const std::string prefix = "*** SW_ERROR *** CUpdateController::AllocateDllMsg - ";
    EXPECT_THAT(LinesOf([&] { EXPECT_EQ(host.AllocateDllMsg(QV_FWMSG_DLL_UPDATE), nullptr); }),
                ElementsAre(prefix + "DLL not yet loaded, msg DllUpdate"));

    TestModuleConfig config = DefaultConfig();
    config.allocFailsFor = QV_FWMSG_DLL_EXIT;
    config.allocWrongKindFor = QV_FWMSG_DLL_UPDATE;
    LoadTestModule(config);
    EXPECT_THAT(LinesOf([&] {
                    EXPECT_EQ(host.AllocateDllMsg(QV_FWMSG_DLL_EXIT), nullptr);
                    EXPECT_FALSE(host.SendStaticMsgToDll());
                }),
                ElementsAre(prefix + "failed to allocate msg DllExit", prefix + "failed to allocate msg DllExit"));
    // An id outside the catalogue is named "Invalid"; the module has nothing for it.
    EXPECT_THAT(LinesOf([&] { EXPECT_EQ(host.AllocateDllMsg(99), nullptr); }),
                ElementsAre(prefix + "failed to allocate msg Invalid"));

    // A record of another kind than asked for would be written past its
    // end: it goes back to the module at once and counts as not allocated.
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.SendDllUpdateToDll(ModuleUpdateData{})); }),
                ElementsAre(prefix + "failed to allocate msg DllUpdate"));
    EXPECT_TRUE(host.AppHasReleasedAllDllMsgs());
}

TEST_F(ModuleLoad, SendingReportsARefusalAndNeverFreesTheRecord)
{
    const std::string prefix = "*** SW_ERROR *** CUpdateController::SendInterfaceMsgToDll - ";
    const ProgramRecord programRecord = MakeProgramRecord(QV_FWMSG_DLL_EXIT);
    EXPECT_THAT(LinesOf([&] {
                    EXPECT_FALSE(host.SendInterfaceMsgToDll(nullptr, nullptr));
                    EXPECT_FALSE(host.SendInterfaceMsgToDll(nullptr, programRecord.get()));
                }),
                ElementsAre(prefix + "passed NULL msg", prefix + "DLL not loaded to send msg DllExit to the DLL"));

    TestModuleConfig config = DefaultConfig();
    config.sendFails = 1;
    LoadTestModule(config);
    // Passed NULL: nothing reached the module.
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.SendInterfaceMsgToDll(nullptr, nullptr)); }),
                ElementsAre(prefix + "passed NULL msg"));
    char nothing[8];
    EXPECT_EQ(TestModuleFunction<TestModuleLastRecordFn>("TestModuleLastRecord")(nothing, sizeof nothing), 0u);

    // The module refuses, and has the record back all the same (it frees it;
    // a double free here would show under the sanitizers).
    EXPECT_THAT(LinesOf([&] { EXPECT_FALSE(host.SendStaticMsgToDll()); }),
                ElementsAre(prefix + "failed to send msg DllExit to the DLL"));
    EXPECT_EQ(LastRecordSent<QvFwUpdMsgHeader>().m_nMsgId, QV_FWMSG_DLL_EXIT);
    EXPECT_TRUE(host.AppHasReleasedAllDllMsgs());
    EXPECT_FALSE(host.ReleaseDllMsg(nullptr));
}
