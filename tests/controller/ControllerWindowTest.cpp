// The controller's one way to the window: SendInterfaceMsgToGui, its log
// lines, and who owns a panel change the window did not take.
#include "ControllerRig.h"

#include "framework/CQvFwUpdMsg.h"
#include "framework/MsgRecords.h"
#include "platform/RegisteredWindowMessages.h"
#include "platform/WindowChannelRegistry.h"

#include <gtest/gtest.h>

using namespace controller_tests;

namespace {

// The prefix that every error line of SendInterfaceMsgToGui shares.
const std::string kPrefix = "*** SW_ERROR *** CUpdateController::SendInterfaceMsgToGui - ";

// Each case breaks the send path in one way. Every failure returns false, writes exactly one line,
// and leaves the message owned by the caller, which is why the test deletes it itself.
TEST(ControllerWindow, SendFailuresAreLoggedAndLeaveTheMessageWithTheCaller)
{
    struct Case {
        const char* name;
        std::function<void(ControllerRig&, CUpdateController&)> arrange;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"no channel info", [](ControllerRig&, CUpdateController&) {},
         kPrefix + "AppGuiChan not set to send msg DlgChangePanel to the GUI"},
        {"no window handle", [](ControllerRig& r, CUpdateController& c) { c.SetChannelInfo(0, r.dir.Path(), "", 1); },
         kPrefix + "MainDlg Handle not set to send msg DlgChangePanel to the GUI"},
        {"window gone",
         [](ControllerRig& r, CUpdateController& c) {
             // The channel is set to the rig's real window, and the window's registration is then
             // removed. The handle is known, but it no longer reaches any window.
             c.SetChannelInfo(r.WindowHandle(), r.dir.Path(), "", 1);
             platform::WindowChannelRegistry::Unregister(r.WindowHandle());
         },
         kPrefix + "failed to send msg DlgChangePanel to the GUI"},
        {"window refuses",
         [](ControllerRig& r, CUpdateController& c) {
             c.SetChannelInfo(r.WindowHandle(), r.dir.Path(), "", 1);
             // The window is reachable but declines the post, which gives the same line as a
             // window that is gone.
             r.Window().Refuse();
         },
         kPrefix + "failed to send msg DlgChangePanel to the GUI"},
        {"window throws",
         [](ControllerRig& r, CUpdateController& c) {
             c.SetChannelInfo(r.WindowHandle(), r.dir.Path(), "", 1);
             // A throwing post is caught and logged as an unknown exception rather than escaping
             // the send.
             r.Window().ThrowOnPost();
         },
         kPrefix + "unknown exception for msg DlgChangePanel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so each case's log holds only its own line.
        ControllerRig rig;
        CUpdateController controller(rig.fields, rig.work, rig.strings, AppState::AppStWelcome);
        c.arrange(rig, controller);
        CQvFwUpdMsg* msg = CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLG_CHANGE_PANEL);
        EXPECT_FALSE(controller.SendInterfaceMsgToGui(msg));
        CQvFwUpdMsg::DeleteRecord(msg);
        EXPECT_EQ(rig.log.Lines(), std::vector<std::string>{c.logLine});
    }
}

// A null message is rejected before any channel check: only the NULL line is written.
TEST(ControllerWindow, NullMessageIsRefusedWithItsLine)
{
    ControllerRig rig;
    EXPECT_FALSE(rig.Make(AppState::AppStWelcome).SendInterfaceMsgToGui(nullptr));
    EXPECT_EQ(rig.log.Lines(), std::vector<std::string>{kPrefix + "passed NULL msg"});
}

// Panel changes the window never took are freed by the controller (the
// sanitizer build reports them otherwise), and the run goes on.
TEST(ControllerWindow, RunWithoutAWindowStillEnds)
{
    ControllerRig rig;
    rig.Make(AppState::AppStWelcome);
    // From here on the window declines every post, yet Continue and then Exit still move the
    // machine from Welcome through EULA to Exiting. The exit code is 0, the panel number reaches
    // 3, and exactly one send failure is logged.
    rig.Window().Refuse();
    rig.Send(Post{QV_FWMSG_APP_BTN_CONTINUE});
    rig.Send(Post{QV_FWMSG_APP_BTN_EXIT});
    rig.Run();
    EXPECT_EQ(rig.Finish(), 0);
    EXPECT_EQ(rig.Trail(), (std::vector<AppState>{AppState::AppStEULA, AppState::AppStExiting}));
    EXPECT_EQ(rig.Controller().CurrentPanel(), 3);
    EXPECT_EQ(rig.log.Lines(), std::vector<std::string>{kPrefix + "failed to send msg DlgChangePanel to the GUI"});
}

// The reference folder is "Ref" under the rig's folder. Both channel message names must register
// to ids at or above 0xC000, and the two ids must differ.
TEST(ControllerWindow, ChannelInfoUsesTheRegisteredMessagesAndTheRefFolder)
{
    ControllerRig rig;
    CUpdateController& controller = rig.Make(AppState::AppStWelcome);
    EXPECT_EQ(controller.RefFolder(), (rig.dir.Path() / "Ref").string());
    const uint32_t gui = platform::RegisterWindowMessage(CUpdateController::kAppGuiChanMsgTypeName);
    const uint32_t cont = platform::RegisterWindowMessage(CUpdateController::kAppContChanMsgTypeName);
    EXPECT_GE(gui, 0xC000u);
    EXPECT_GE(cont, 0xC000u);
    EXPECT_NE(gui, cont);
}

TEST(ControllerThreadTest, OwnerIsToldWhenTheMachineStopsAndAStillRunningOneIsStopped)
{
    ControllerRig rig;
    CUpdateController& controller = rig.Make(AppState::AppStWelcome);
    bool told = false;
    {
        // The thread object is destroyed without Exit ever being pressed. Its owner callback must
        // still run, and the state stays at Welcome.
        ControllerThread thread(controller, [&told] { told = true; });
        // Nobody presses Exit: the owner goes first.
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(controller.CurrentAppState(), AppState::AppStWelcome);
}

} // namespace
