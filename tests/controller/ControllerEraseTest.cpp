// The locked-out panel's Erase as the controller handles it: the volume label
// by product, and for every EraseResult code the log lines, the result code
// and the panel that follows.
#include "ControllerRig.h"

#include "framework/MsgRecords.h"

#include <gtest/gtest.h>

using namespace controller_tests;
using S = AppState;

namespace {

TEST(ControllerErase, EveryEraseResultHasItsLogLineAndPanel)
{
    // Each case pairs an EraseResult code with the one table line the controller must log for it.
    const struct {
        int code;
        const char* line; // empty: no line for the code
    } cases[] = {
        {0, ""},
        {1, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Not Admin Error"},
        {2, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Drive Does Not Exist Error"},
        {3, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Erase Error"},
        {4, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Format Error"},
        {5, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Unknown Command Error"},
        {6, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Dismount Error"},
        {7, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Firmware Support Error"},
        {8, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Change Blocksize Error"},
        {9, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Unexpected Error 0x9"},
        {-1, "*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - Unexpected Error 0xFFFFFFFF"},
    };
    // A fresh rig per code, so log lines and panels from one case never count for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ControllerRig rig;
        // Set before Make so the controller's erase comes back with this code.
        rig.work.eraseCode = c.code;
        rig.Make(S::AppStDriveLockedOut);
        rig.Send(Post{QV_FWMSG_APP_BTN_ERASE});
        rig.Run();
        // Success moves on to panel 10; every failure goes to panel 15, whose second value is
        // expected to be 17.
        const int panel = c.code == 0 ? 10 : 15;
        // Exit is sent only after the panel arrived, so it cannot be handled before the erase
        // result.
        ASSERT_TRUE(rig.Window().WaitForPanels(1));
        rig.Send(Post{QV_FWMSG_APP_BTN_EXIT});
        EXPECT_EQ(rig.Finish(), 0);

        ASSERT_EQ(rig.Window().PanelsSent().size(), 1u);
        EXPECT_EQ(rig.Window().PanelsSent()[0].first, panel);
        EXPECT_EQ(rig.Window().PanelsSent()[0].second, c.code == 0 ? 0 : 17);
        EXPECT_TRUE(rig.log.Contains("CUpdateController::m_fStDriveLockedOut - Volume Label: Travelkin"));
        const std::vector<std::string> lines = rig.log.Lines();
        // Counts lines with the state's SW_INFO prefix other than the label line; for code 3 only
        // "Erase Error" counts, giving 1, and for code 0 none.
        int tableLines = 0;
        for (const std::string& line : lines)
            tableLines += line.rfind("*** SW_INFO *** CUpdateController::m_fStDriveLockedOut - ", 0) == 0 &&
                          line.find("Volume Label") == std::string::npos;
        if (*c.line == '\0') {
            EXPECT_EQ(tableLines, 0);
            EXPECT_FALSE(rig.log.Contains("Erase failed"));
        } else {
            EXPECT_EQ(tableLines, 1);
            EXPECT_TRUE(rig.log.Contains(c.line)) << rig.log.Contents();
            // The error line prints the code in decimal: -1 appears as "ExitCode:-1" while its
            // table line shows 0xFFFFFFFF.
            EXPECT_TRUE(rig.log.Contains(
                "*** SW_ERROR *** CUpdateController::m_fStDriveLockedOut - Erase failed with ExitCode:" +
                std::to_string(c.code)))
                << rig.log.Contents();
        }
    }
}

TEST(ControllerErase, VolumeLabelFollowsTheProductsExternalPower)
{
    for (const bool external : {true, false}) {
        ControllerRig rig;
        rig.Make(S::AppStDriveLockedOut);
        // Changed after Make and before Run, so the erase reads the new value.
        rig.Controller().Data().m_pidData.m_externalPower = external ? 1 : 0;
        // Both posts are queued before Run and handled in order: erase, then exit.
        rig.Send(Post{QV_FWMSG_APP_BTN_ERASE});
        rig.Send(Post{QV_FWMSG_APP_BTN_EXIT});
        rig.Run();
        EXPECT_EQ(rig.Finish(), 0);
        // The label is the translation file's text; the log names the product.
        EXPECT_EQ(rig.work.eraseLabel, external ? "QV Deskhold" : "QV Travelkin");
        EXPECT_TRUE(rig.log.Contains(std::string("Volume Label: ") + (external ? "Deskhold" : "Travelkin")));
    }
}

} // namespace
