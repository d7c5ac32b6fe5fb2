// The start-up checks of the initialisation state: their order, their log
// lines, and the closing panel with result 1 when one fails.
#include "ControllerRig.h"

#include "controller/ControllerData.h"
#include "framework/MsgRecords.h"

#include <gtest/gtest.h>

using namespace controller_tests;

namespace {

// Sent once the first panel shows, so the machine can leave and Finish can return.
constexpr Post Exit{QV_FWMSG_APP_BTN_EXIT};

// One failing check: how the test makes it fail, the single log line expected, and the work calls
// made up to and including the failing check.
struct StartupFailure {
    const char* name;
    std::function<void(ControllerRig&)> arrange;
    const char* logLine;
    std::vector<std::string> calls;
};

TEST(ControllerStartup, AFailedCheckShowsTheClosingPanelWithResult1AndNeverTheWelcome)
{
    // Cases follow the order of the checks, each calls list one longer than the last, which shows
    // no later check runs after a failure.
    const std::vector<StartupFailure> cases = {
        {"configuration",
         [](ControllerRig& r) { r.work.environmentOk = false; },
         "*** SW_ERROR *** CUpdateController::m_fStInitialize - Initialization failed for Current Directory or INI "
         "file",
         {"GetEnvironmentData"}},
        {"version",
         [](ControllerRig& r) { r.work.versionOk = false; },
         "*** SW_ERROR *** CUpdateController::m_fStInitialize - Get of Current App Version Failed",
         {"GetEnvironmentData", "GetAppVersion"}},
        {"table already read",
         [](ControllerRig& r) { r.Controller().Data().m_instanceIds = {"USBSTOR\\DISK&VEN_ZORVEX"}; },
         "*** SW_ERROR *** CUpdateController::m_fStInitialize - PID Table Initialization already called?",
         {"GetEnvironmentData", "GetAppVersion", "IsOs32Bit"}},
        {"product-id table",
         [](ControllerRig& r) { r.work.pidTableOk = false; },
         "*** SW_ERROR *** CUpdateController::m_fStInitialize - PID Table Initialization Failed",
         {"GetEnvironmentData", "GetAppVersion", "IsOs32Bit", "GetXmlPidTable"}},
    };
    for (const StartupFailure& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.Make(AppState::AppStInitialize);
        // Runs after Make because one arrangement writes into the controller's own data.
        c.arrange(rig);
        rig.Run();
        ASSERT_TRUE(rig.Window().WaitForPanels(1));
        rig.Send(Exit);
        rig.Finish();
        EXPECT_EQ(rig.Window().PanelsSent(), (Panels{{15, 1}}));
        EXPECT_EQ(rig.work.calls, c.calls);
        // The error line is the only line logged; the version line of a successful start never
        // appears.
        EXPECT_EQ(rig.log.Lines(), std::vector<std::string>{c.logLine});
    }
}

TEST(ControllerStartup, SuccessLogsVersionAndBitnessAndFillsTheWelcomePanel)
{
    // Tries both bitness answers: the log line ends in "32 Bit" or "64 Bit", and m_os32Bit holds 1
    // or 0 accordingly.
    for (const bool os32Bit : {false, true}) {
        ControllerRig rig;
        rig.work.os32Bit = os32Bit;
        rig.work.appVersion = "3.0.12.7";
        rig.Make(AppState::AppStInitialize);
        rig.Run();
        ASSERT_TRUE(rig.Window().WaitForPanels(1));
        rig.Send(Exit);
        rig.Finish();

        // IsUserAdmin comes last, after the product-id table, and only on success.
        EXPECT_EQ(rig.work.calls, (std::vector<std::string>{"GetEnvironmentData", "GetAppVersion", "IsOs32Bit",
                                                            "GetXmlPidTable", "IsUserAdmin"}));
        EXPECT_EQ(rig.log.Lines(), std::vector<std::string>{std::string("CUpdateController::m_fStInitialize - "
                                                                        "Zorvex Version 3.0.12.7 OS:") +
                                                            (os32Bit ? "32 Bit" : "64 Bit")});
        const auto changes = rig.Window().Changes();
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].panel, 2);
        EXPECT_EQ(changes[0].fields.AppVersionText, "3.0.12.7");
        EXPECT_EQ(changes[0].fields.SupportUrl, "http://support.example/download");
        EXPECT_EQ(rig.Controller().Data().m_env.m_os32Bit, os32Bit ? 1 : 0);
    }
}

} // namespace
