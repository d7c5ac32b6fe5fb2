// The main dialog over a real session: panel switching, Exit and the
// window's own close, and a whole update of a simulated drive clicked
// through as a user would (offscreen).
#include "UiWait.h"
#include "controller/ControllerRig.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "drives/DriveMgr.h"
#include "framework/MsgRecords.h"
#include "session/SampleInstallation.h"
#include "session/UpdateSession.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"
#include "ui/DialogTemplates.h"
#include "ui/InfoDlg.h"
#include "ui/MainDlg.h"
#include "ui/PanelDlg.h"
#include "ui/UiFonts.h"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using ui_tests::ProcessUntil;

namespace {

// Builds a panel-change event for the given number and result, with a version text filled in for
// panels whose wording includes it.
SessionEvent PanelEvent(int panel, int result = 0)
{
    SessionEvent event;
    event.panel = panel;
    event.result = result;
    event.fields.AppVersionText = "1.2.3.4";
    return event;
}

// Counts shown panels among these numbers. A panel not yet created comes back null and is skipped,
// so 0 means none is visible.
int VisiblePanels(const MainDlg& dlg)
{
    int visible = 0;
    for (int number : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15})
        if (const PanelDlg* panel = dlg.Panel(number); panel != nullptr && panel->isVisible())
            ++visible;
    return visible;
}

class MainDlgTest : public ::testing::Test {
protected:
    // Deletes the drive manager's single instance after each test, so the next test does not start
    // with one left over.
    void TearDown() override { DriveMgr::DeleteInstance(); }

    // Declared first, so it is built before the other members, outlives them and catches what they
    // log.
    testing_support::ScopedLog log;
    testing_support::TempDir dir;
    controller_tests::ScriptedWork work;
    LocaleStrings strings;
};

TEST_F(MainDlgTest, IsItsTemplatesSizeInTheDialogFontsUnits)
{
    UpdateSession session(dir.Path(), dir / "UpdaterConfig.ini", work, strings);
    MainDlg dlg(session);
    // The expected size is 416 by 146 template units converted with the dialog font's base units.
    // The dialog must report those same units.
    const DialogBaseUnits base = DialogBaseUnitsOf(DialogFont());
    EXPECT_EQ(dlg.size(), QSize(DluToPixelsX(416, base), DluToPixelsY(146, base)));
    EXPECT_EQ(dlg.BaseUnits().x, base.x);
}

TEST_F(MainDlgTest, ShowsOnePanelAtATimeAndCreatesEachOnce)
{
    UpdateSession session(dir.Path(), dir / "UpdaterConfig.ini", work, strings);
    MainDlg dlg(session);
    dlg.show();

    // The first change hides nothing; each panel is made on first use only.
    dlg.OnMsgToAppGui(PanelEvent(kPanelWrongLevel));
    // This panel is created on the first event and shown, with no earlier panel to hide.
    ASSERT_NE(dlg.Panel(kPanelWrongLevel), nullptr);
    EXPECT_TRUE(dlg.Panel(kPanelWrongLevel)->isVisible());
    dlg.OnMsgToAppGui(PanelEvent(kPanelNoDrive));
    // Returning to a panel reuses it. Each panel still has exactly one initialization after the
    // round trip.
    dlg.OnMsgToAppGui(PanelEvent(kPanelWrongLevel));
    EXPECT_EQ(VisiblePanels(dlg), 1);
    EXPECT_TRUE(dlg.Panel(kPanelWrongLevel)->isVisible());
    EXPECT_FALSE(dlg.Panel(kPanelNoDrive)->isVisible());
    EXPECT_EQ(dlg.Panel(kPanelWrongLevel)->InitCount(), 1);
    EXPECT_EQ(dlg.Panel(kPanelNoDrive)->InitCount(), 1);
    EXPECT_EQ(dlg.CurrentPanel(), kPanelWrongLevel);
    // Each panel covers the dialog.
    EXPECT_EQ(dlg.Panel(kPanelWrongLevel)->geometry(), dlg.rect());

    // A number without a panel: the old one is hidden, the failure logged,
    // the current number kept, nothing shown.
    dlg.OnMsgToAppGui(PanelEvent(12, 17));
    // Result 17 is recorded although no panel 12 exists. The current number stays at the last
    // panel actually shown.
    EXPECT_EQ(VisiblePanels(dlg), 0);
    EXPECT_EQ(dlg.CurrentPanel(), kPanelWrongLevel);
    EXPECT_EQ(dlg.ResultCode(), 17);
    EXPECT_TRUE(log.Contains("*** SW_ERROR *** MainDlg::OnMsgToAppGui - unknown exception msg:DlgChangePanel"));
}

TEST_F(MainDlgTest, HelpOpensThePanelsPageAndAnOpenHelpWindowOnlyChangesItsPage)
{
    UpdateSession session(dir.Path(), dir / "UpdaterConfig.ini", work, strings);
    MainDlg dlg(session);
    dlg.move(50, 40);
    dlg.show();
    // The help window exists before any Help click but stays hidden until one arrives.
    InfoDlg& help = dlg.HelpWindow();
    EXPECT_FALSE(help.isVisible());

    dlg.OnMsgToAppGui(PanelEvent(kPanelNoDrive));
    // Help on the no-drive panel opens that panel's own page. The window is placed 10 pixels right
    // and down from the dialog frame's corner.
    dlg.Panel(kPanelNoDrive)->ControlAs<QPushButton>(kIdHelp)->click();
    ASSERT_TRUE(help.isVisible());
    EXPECT_TRUE(help.PageView().source().toLocalFile().endsWith("/help-no-drive.html"))
        << help.PageView().source().toString().toStdString();
    EXPECT_EQ(help.pos(), dlg.frameGeometry().topLeft() + QPoint(10, 10));

    // After the user moves the open window, another panel's Help changes only the page, not the
    // position.
    help.move(300, 200);
    dlg.OnMsgToAppGui(PanelEvent(kPanelWrongLevel));
    dlg.Panel(kPanelWrongLevel)->ControlAs<QPushButton>(kIdHelp)->click();
    EXPECT_TRUE(help.PageView().source().toLocalFile().endsWith("/help-wrong-level.html"));
    EXPECT_EQ(help.pos(), QPoint(300, 200));
    EXPECT_FALSE(help.PageView().toPlainText().isEmpty());
}

// Starts a session whose scripted drive is ready to update, and clicks the
// dialog through to the given panel.
class ScriptedRun {
public:
    // session is declared before dlg, so the initializers build it first and the dialog receives a
    // constructed session.
    ScriptedRun(controller_tests::ScriptedWork& work, const StringLookup& strings, const fs::path& dir)
        : session(dir, dir / "UpdaterConfig.ini", work, strings), dlg(session)
    {
        // The scripted work is set up before Start, so the run that Start begins sees this folder
        // and scan result.
        work.folder = dir;
        work.scanResult = AppState::AppStDownloadDevTable;
        dlg.show();
        dlg.Start();
    }

    // Pumps events until the given panel is current. A false result means ProcessUntil gave up,
    // and callers turn that into a failed ASSERT.
    bool Reach(int panel)
    {
        return ProcessUntil([&] { return dlg.CurrentPanel() == panel; });
    }
    // Looks the panel up at call time, so it clicks on whichever panel is current then.
    void Click(int controlId) { dlg.Panel(dlg.CurrentPanel())->ControlAs<QPushButton>(controlId)->click(); }

    UpdateSession session;
    MainDlg dlg;
};

TEST_F(MainDlgTest, ClosingIsExitAndTheWindowWaitsForTheControllerToStop)
{
    ScriptedRun run(work, strings, dir.Path());
    ASSERT_TRUE(run.Reach(kPanelWelcome));
    // close() returning false shows the dialog did not accept the close itself. The window stays
    // until the controller stops.
    EXPECT_TRUE(run.dlg.close() == false);
    // Still open until the controller has ended its machine.
    ASSERT_TRUE(ProcessUntil([&] { return run.dlg.MachineStopped(); }));
    EXPECT_FALSE(run.dlg.isVisible());
    // The run ended from the welcome panel, with no closing panel shown on the way out.
    EXPECT_EQ(run.dlg.CurrentPanel(), kPanelWelcome);
}

TEST_F(MainDlgTest, ExitAndCloseAreIgnoredWhileTheFirmwareIsWritten)
{
    ScriptedRun run(work, strings, dir.Path());
    ASSERT_TRUE(run.Reach(kPanelWelcome));
    // Each id clicked is the button that moves the run on to the panel awaited next.
    run.Click(1028);
    ASSERT_TRUE(run.Reach(kPanelEula));
    run.Click(1032);
    ASSERT_TRUE(run.Reach(kPanelConfirmDrive));
    run.Click(1031);
    ASSERT_TRUE(run.Reach(kPanelUpdateDrive));

    // While firmware is written, Exit is disabled, and close and reject below are both ignored.
    auto* exit = run.dlg.Panel(kPanelUpdateDrive)->ControlAs<QPushButton>(kIdExit);
    EXPECT_FALSE(exit->isEnabled());
    run.dlg.close();
    run.dlg.reject();
    EXPECT_TRUE(run.dlg.isVisible());
    // The module ends the update: the closing panel comes, and only then
    // does Exit end the run (an Exit queued before would have ended it at
    // once).
    ASSERT_TRUE(run.session.PostToController(QV_FWMSG_DLL_READY_FOR_UNLOAD));
    ASSERT_TRUE(run.Reach(kPanelUpdateComplete));
    EXPECT_TRUE(run.dlg.isVisible());
    // Reaching the closing panel does not stop the machine. Only the Exit click below does.
    EXPECT_FALSE(run.dlg.MachineStopped());
    run.Click(kIdExit);
    ASSERT_TRUE(ProcessUntil([&] { return run.dlg.MachineStopped(); }));
    EXPECT_FALSE(run.dlg.isVisible());
}

TEST_F(MainDlgTest, WholeUpdateOfASimulatedDriveClickedThrough)
{
    const testing_support::SampleInstallation sample(dir);
    // QV_UI_SHOTS=<folder> keeps a picture of each panel shown.
    const char* shots = std::getenv("QV_UI_SHOTS");
    std::set<int> seen;
    int progressSeen = 0;

    UpdateSession session(sample.install, sample.config);
    {
        MainDlg dlg(session);
        // Runs after each handled event. It counts events handled while the update panel is
        // current. It saves a shot only the first time a panel number is seen (insert reports
        // whether it was new), and only if that number has a panel.
        QObject::connect(&dlg, &MainDlg::EventHandled, [&] {
            const int panel = dlg.CurrentPanel();
            if (panel == kPanelUpdateDrive)
                ++progressSeen;
            if (shots != nullptr && seen.insert(panel).second && dlg.Panel(panel) != nullptr)
                dlg.grab().save(QString("%1/panel-%2.png").arg(shots).arg(panel));
        });
        dlg.show();
        dlg.Start();
        // Pairs of the panel to await and the button to click there, in the order the run must
        // show them.
        const struct {
            int panel;
            int button;
        } road[] = {
            {kPanelWelcome, 1028}, {kPanelEula, 1032}, {kPanelConfirmDrive, 1031}, {kPanelUpdateComplete, kIdExit}};
        for (const auto& step : road) {
            SCOPED_TRACE(step.panel);
            ASSERT_TRUE(ProcessUntil([&] { return dlg.CurrentPanel() == step.panel; })) << dlg.CurrentPanel();
            dlg.Panel(step.panel)->ControlAs<QPushButton>(step.button)->click();
        }
        // Exit on the closing panel ends the machine with the succeeded result and the dialog
        // hidden.
        ASSERT_TRUE(ProcessUntil([&] { return dlg.MachineStopped(); }));
        EXPECT_EQ(dlg.ResultCode(), static_cast<int>(kResultUpdateSucceeded));
        EXPECT_FALSE(dlg.isVisible());
    }
    // The dialog is destroyed at the end of the block, before the session is joined.
    EXPECT_EQ(session.Join(), 0);
    // At least one event was handled while the update panel was current.
    EXPECT_GT(progressSeen, 0);
    // The closing panel wrote its English text to the log.
    EXPECT_TRUE(log.Contains("was successful"));
}

} // namespace

namespace {

TEST_F(MainDlgTest, LockedOutDriveErasedThenUpdatedClickedThrough)
{
    const testing_support::SampleInstallation sample(dir);
    // The installation's drive is replaced by one locked out after too many passwords.
    testing_support::WriteFile(dir / "drive.scn", testing_support::ReadFile(fs::path(QV_TEST_DATA_DIR) / "scenarios" /
                                                                            "encrypted-locked-out.scn"));
    UpdateSession session(sample.install, sample.config);
    {
        MainDlg dlg(session);
        dlg.show();
        dlg.Start();
        // Confirmation comes twice: once before the locked-out panel offers the erase, and once
        // after the erase.
        const struct {
            int panel;
            int button;
        } road[] = {{kPanelWelcome, 1028},        {kPanelEula, 1032},         {kPanelConfirmDrive, 1031},
                    {kPanelDriveLockedOut, 1035}, {kPanelConfirmDrive, 1031}, {kPanelUpdateComplete, kIdExit}};
        for (const auto& step : road) {
            SCOPED_TRACE(step.panel);
            ASSERT_TRUE(ProcessUntil([&] { return dlg.CurrentPanel() == step.panel; })) << dlg.CurrentPanel();
            // Erase needs its confirmation first.
            if (step.panel == kPanelDriveLockedOut)
                dlg.Panel(step.panel)->ControlAs<QCheckBox>(1113)->click();
            // The checkbox click above must come before this erase click, or the erase is ignored.
            dlg.Panel(step.panel)->ControlAs<QPushButton>(step.button)->click();
            // Leave the panel before waiting for the next one of the same number.
            if (step.panel == kPanelConfirmDrive) {
                ASSERT_TRUE(ProcessUntil([&] { return dlg.CurrentPanel() != kPanelConfirmDrive; }));
            }
        }
        ASSERT_TRUE(ProcessUntil([&] { return dlg.MachineStopped(); }));
        EXPECT_EQ(dlg.ResultCode(), static_cast<int>(kResultUpdateSucceeded));
    }
    EXPECT_EQ(session.Join(), 0);
    // The controller's locked-out state logged the drive's volume label, and no erase failure was
    // logged.
    EXPECT_TRUE(log.Contains("CUpdateController::m_fStDriveLockedOut - Volume Label: ")) << log.Contents();
    EXPECT_FALSE(log.Contains("Erase failed")) << log.Contents();
}

} // namespace
