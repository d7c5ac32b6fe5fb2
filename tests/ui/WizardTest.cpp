// The wizard used as a person uses it: the whole window (offscreen) over a
// real session against simulated drives and the signed sample server on
// 127.0.0.1, one row per road. Each row clicks (or presses Enter) where a
// person would, and checks the panels shown, in order, by their names, and
// the result the run ended with.
#include "UiWait.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "drives/DriveMgr.h"
#include "session/SampleInstallation.h"
#include "session/UpdateSession.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"
#include "ui/Controls.h"
#include "ui/DialogTemplates.h"
#include "ui/MainDlg.h"
#include "ui/PanelDlg.h"
#include "ui/Panels.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ui_tests::ProcessUntil;

namespace {

// What the person does on a panel.
enum class Act {
    // Click presses the control whose id is in the step's button field; the other acts ignore that
    // field.
    Click,        // the button
    // Sent to the current panel with QTest::keyClick, so whichever button takes Return on that
    // panel acts.
    Enter,        // the Enter key
    // Do casts the panel to PasswordEntryPanel for this act, so a step may use it only on that
    // panel.
    UnlockLater,  // Continue while the drive is still locked, then again once its owner unlocked it
    // The Erase button (1035) must be hidden until the confirmation box (1113) is ticked, and the
    // panel must refuse exit once Erase is pressed.
    TickAndErase, // the confirmation ticked, then Erase
};

// panel is the objectName that Reach waits for before act runs; button matters only for
// Act::Click.
struct Step {
    const char* panel;
    Act act;
    int button = 0;
};

// One start of the window over one drive scenario, and what that start must show and end with.
struct RoadRun {
    std::string scenario;
    bool serverUp = true;
    std::vector<Step> steps;
    // Every panel shown, in order (one showing again at once counts once).
    std::vector<std::string> panels;
    // Compared with dlg.ResultCode() once the machine has stopped.
    unsigned result;
    // After an update: the level the drive runs now.
    const char* level = "1.020";
};

// The runs of a road share one folder and sample installation, so a later run sees what an earlier
// one left there; the power-cut road depends on this.
struct Road {
    const char* name;
    std::vector<RoadRun> runs;
};

// Compared with the panels' objectName, so each must match it exactly as spelled.
const char* const kWelcome = "WelcomePanel";
const char* const kEula = "EulaPanel";
const char* const kScan = "ScanDrivesPanel";
const char* const kConfirm = "ComfirmDrivePanel";
const char* const kUpdate = "UpdateDrivePanel";
const char* const kComplete = "UpdateCompletePanel";

// Enter on the welcome panel, then button 1032 on the licence panel. Every road except "server
// down" begins this way.
const std::vector<Step> kToConfirm = {{kWelcome, Act::Enter}, {kEula, Act::Click, 1032}};

// Takes the list by value, so the shared prefix it is given, such as kToConfirm, is copied and
// never changed.
std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more)
{
    steps.insert(steps.end(), more);
    return steps;
}

// A disk at revision 1019 on a device under a hub. The text ends in a newline, which the power-cut
// road trims off before adding its own field.
const std::string kTravelkin = "hub hub vid=AB12 pid=0612 usb3\n"
                               "device drive vid=F1A0 pid=2001 serial=NA8E00A1B2 parent=hub\n"
                               "disk tk device=drive product=Travelkin revision=1019 serial=QV-ABC123\n";

const std::string kLocked = "device secure vid=F1A0 pid=2003 serial=SEC00002\n"
                            "disk vault device=secure product=\"Travelkin Secure\" revision=0107 serial=QV-SEC002 "
                            "lock=locked unlock-after=3\n";

// TearDown deletes the drive manager even when an ASSERT ends the test early.
class WizardTest : public ::testing::Test {
protected:
    void TearDown() override { DriveMgr::DeleteInstance(); }

    // Collects log lines for the whole test. Runs add to it, so the count of Done lines below
    // grows across roads.
    testing_support::ScopedLog log;
    testing_support::TempDir dir;
};

// One run in the window: each step waits for its panel and acts on it.
class WindowRun {
public:
    // session is declared before dlg, so it is built first and dlg can take it. Note is connected
    // before Start, so the very first panel is recorded.
    WindowRun(const testing_support::SampleInstallation& sample) : session(sample.install, sample.config), dlg(session)
    {
        QObject::connect(&dlg, &MainDlg::EventHandled, [this] { Note(); });
        dlg.show();
        dlg.Start();
    }

    // Records the visible current panel after each handled event and drops a name equal to the
    // last one, so Scan, Scan, Confirm becomes Scan, Confirm. On the update panel it also watches
    // the line under the bar.
    void Note()
    {
        const PanelDlg* panel = dlg.Panel(dlg.CurrentPanel());
        if (panel == nullptr || !panel->isVisible())
            return;
        const std::string name = panel->objectName().toStdString();
        if (shown.empty() || shown.back() != name)
            shown.push_back(name);
        if (name == kUpdate) {
            const QString line = panel->ControlAs<TransparentStatic>(kIdTransferLine)->Text();
            if (line.startsWith(QStringLiteral("Still working")))
                stillWorking = true;
            if (line.contains(QStringLiteral("Writing firmware")))
                writingLine = true;
        }
    }

    // Waits until the step's panel is the next one shown after those acted on.
    bool Reach(const char* name)
    {
        // Searches only the names not yet matched, and also requires that panel to be current now.
        // In the locked road, shown is Welcome, Eula, Scan, Confirm, Update, PasswordEntry, Scan,
        // Confirm. The first Confirm step matches index 3, so the second Confirm step must find
        // index 7.
        return ProcessUntil([&] {
            for (size_t i = m_consumed; i < shown.size(); ++i)
                if (shown[i] == name && dlg.Panel(dlg.CurrentPanel())->objectName() == QLatin1String(name)) {
                    m_consumed = i + 1;
                    return true;
                }
            return false;
        });
    }

    // Acts on whatever panel is current; Reach has just made sure it is the step's panel.
    void Do(const Step& step)
    {
        PanelDlg* panel = dlg.Panel(dlg.CurrentPanel());
        switch (step.act) {
        case Act::Click:
            panel->ControlAs<QPushButton>(step.button)->click();
            break;
        case Act::Enter:
            QTest::keyClick(panel, Qt::Key_Return);
            break;
        case Act::UnlockLater: {
            // The first look finds it locked: the panel stays, nothing sent.
            auto* unlock = static_cast<PasswordEntryPanel*>(panel);
            // The first check must report the drive still locked, and the panel must stay.
            EXPECT_EQ(unlock->OnButtonUnlock(), Session::UnlockCheck::StillLocked);
            // The condition never holds and the guard is zero, so this returns as soon as the
            // clock passes its start, handling at most a few passes of pending events.
            ProcessUntil([] { return false; }, std::chrono::seconds(0));
            EXPECT_EQ(dlg.CurrentPanel(), kPanelPasswordEntry);
            // Its owner has unlocked it now: Continue lets the update go on.
            panel->ControlAs<QPushButton>(1033)->click();
            break;
        }
        case Act::TickAndErase: {
            auto* erase = panel->ControlAs<QPushButton>(1035);
            EXPECT_FALSE(erase->isVisible());
            panel->ControlAs<QCheckBox>(1113)->click();
            EXPECT_TRUE(erase->isVisible());
            erase->click();
            // After Erase the panel must no longer allow exit.
            EXPECT_FALSE(panel->AllowsExit());
            break;
        }
        }
    }

    // Destroyed after dlg, because members are destroyed in reverse order.
    UpdateSession session;
    MainDlg dlg;
    std::vector<std::string> shown;
    // Set once the transfer line starts with "Still working", and stays set.
    bool stillWorking = false;
    bool writingLine = false;

private:
    // Index in shown of the first name that Reach has not yet matched.
    size_t m_consumed = 0;
};

TEST_F(WizardTest, EveryRoadThroughTheWindow)
{
    const std::vector<Road> roads = {
        {"success",
         {{kTravelkin,
           true,
           Then(kToConfirm, {{kConfirm, Act::Click, 1031}, {kComplete, Act::Click, kIdExit}}),
           {kWelcome, kEula, kScan, kConfirm, kUpdate, kComplete},
           kResultUpdateSucceeded}}},
        {"no drive, then one plugged in and Rescan",
         {{"hub hub vid=AB12 pid=0612 usb3\n"
           "device drive vid=F1A0 pid=2001 serial=NA8E00A1B2 parent=hub arrive=2\n"
           "disk tk device=drive product=Travelkin revision=1019 serial=QV-ABC123\n",
           true,
           Then(kToConfirm, {{"NoDrivePanel", Act::Enter}, {kConfirm, Act::Enter}, {kComplete, Act::Enter}}),
           {kWelcome, kEula, kScan, "NoDrivePanel", kScan, kConfirm, kUpdate, kComplete},
           kResultUpdateSucceeded}}},
        {"two drives",
         {{kTravelkin + "device other vid=F1A0 pid=2002 serial=NA8E00A1B3 parent=hub\n"
                        "disk dh device=other product=Deskhold revision=2010 serial=QV-DEF456\n",
           true,
           Then(kToConfirm, {{"MultipleDrivesPanel", Act::Click, kIdExit}}),
           {kWelcome, kEula, kScan, "MultipleDrivesPanel"},
           kResultNone}}},
        {"a level the offer does not start from",
         {{"device drive vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
           "disk tk device=drive product=Travelkin revision=1010 serial=QV-ABC123\n",
           true,
           Then(kToConfirm, {{"WrongLevelPanel", Act::Enter}}),
           {kWelcome, kEula, kScan, "WrongLevelPanel"},
           kResultNone}}},
        {"drive firmware newer than the offer",
         {{"device drive vid=F1A0 pid=2002 serial=NA8E00A1B2\n"
           "disk dh device=drive product=Deskhold revision=2012 serial=QV-ABC123\n",
           true,
           Then(kToConfirm, {{kComplete, Act::Click, kIdExit}}),
           {kWelcome, kEula, kScan, kComplete},
           kResultDriveFirmwareNewer}}},
        {"server down", {{kTravelkin, false, {{kComplete, Act::Click, kIdExit}}, {kComplete}, kResultStartupError}}},
        {"locked drive unlocked by its owner while the panel waits",
         {{kLocked,
           true,
           Then(kToConfirm, {{kConfirm, Act::Click, 1031},
                             {"PasswordEntryPanel", Act::UnlockLater},
                             {kConfirm, Act::Click, 1031},
                             {kComplete, Act::Click, kIdExit}}),
           // The update panel shows while the controller looks at the lock.
           {kWelcome, kEula, kScan, kConfirm, kUpdate, "PasswordEntryPanel", kScan, kConfirm, kUpdate, kComplete},
           kResultUpdateSucceeded,
           "0.108"}}},
        {"locked-out drive erased, then updated",
         {{"device secure vid=F1A0 pid=2003 serial=SEC00001\n"
           "disk vault device=secure product=\"Travelkin Secure\" revision=0107 serial=QV-SEC001 lock=lockedout\n"
           "volume vault-data disk=vault path=/media/sim/SECURE\n",
           true,
           Then(kToConfirm, {{kConfirm, Act::Click, 1031},
                             {"DriveLockedOutPanel", Act::TickAndErase},
                             {kConfirm, Act::Click, 1031},
                             {kComplete, Act::Click, kIdExit}}),
           {kWelcome, kEula, kScan, kConfirm, kUpdate, "DriveLockedOutPanel", kConfirm, kUpdate, kComplete},
           kResultUpdateSucceeded,
           "0.108"}}},
        {"power cut mid-flash, then the next start finishes the drive",
         {{kTravelkin.substr(0, kTravelkin.size() - 1) + " power-cut=3\n",
           true,
           Then(kToConfirm, {{kConfirm, Act::Click, 1031}, {kComplete, Act::Click, kIdExit}}),
           {kWelcome, kEula, kScan, kConfirm, kUpdate, kComplete},
           kResultUpdateFailed},
          {kTravelkin.substr(0, kTravelkin.size() - 1) + " power-cut=3\n",
           true,
           Then(kToConfirm, {{kConfirm, Act::Click, 1031}, {kComplete, Act::Click, kIdExit}}),
           {kWelcome, kEula, kScan, kConfirm, kUpdate, kComplete},
           kResultUpdateSucceeded}}},
    };
    // Counts across all roads, because the log is shared by the whole test.
    size_t runsEnded = 0;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // A fresh folder and sample installation for each road, shared by its runs.
        testing_support::TempDir roadDir;
        const testing_support::SampleInstallation sample(roadDir);
        for (size_t r = 0; r < road.runs.size(); ++r) {
            SCOPED_TRACE("run " + std::to_string(r + 1));
            const RoadRun& run = road.runs[r];
            testing_support::WriteFile(roadDir / "drive.scn", run.scenario);
            const std::string base = run.serverUp ? sample.server.Url("/") : std::string("http://127.0.0.1:1/");
            // Rewritten before each run, so the window reads this run's server and scenario.
            testing_support::WriteFile(sample.config, "[FW Updater]\nServerURL=" + base +
                                                          "fwupdater\nConnectivityCheckUrl=" + base +
                                                          "\nUpdaterFileName=qv-fwupdater\nUnzipPluginExe=unzippkg\n"
                                                          "DeviceBackend=sim\nSimStateFile=drives.state\nSimScenario=" +
                                                          (roadDir / "drive.scn").string() + "\n");
            {
                // Scoped, so the window and its session are gone before the drive manager is
                // deleted below.
                WindowRun window(sample);
                for (const Step& step : run.steps) {
                    SCOPED_TRACE(step.panel);
                    // On failure, reports the current panel, the result and every name shown so
                    // far.
                    ASSERT_TRUE(window.Reach(step.panel))
                        << "now " << window.dlg.CurrentPanel() << " result " << window.dlg.ResultCode() << " after "
                        << ::testing::PrintToString(window.shown);
                    window.Do(step);
                }
                // Both shown and the result are checked only after the machine stops, so the last
                // panels and the final result are in.
                ASSERT_TRUE(ProcessUntil([&] { return window.dlg.MachineStopped(); }));
                EXPECT_EQ(window.shown, run.panels);
                EXPECT_EQ(window.dlg.ResultCode(), static_cast<int>(run.result));
                // Only runs expected to succeed check the transfer line and the closing text.
                if (run.result == kResultUpdateSucceeded) {
                    // The line under the bar told the share written, and
                    // through the drive's restart that it is still working.
                    EXPECT_TRUE(window.writingLine);
                    EXPECT_TRUE(window.stillWorking);
                    // The closing panel names the drive at its new level.
                    const QString text =
                        window.dlg.Panel(kPanelUpdateComplete)->ControlAs<TransparentStatic>(kIdMessageArea)->Text();
                    const QString level = QString::fromLatin1(run.level);
                    // With the default level "1.020", the text must contain "updated to v1.020."
                    // and end with "  v1.020".
                    EXPECT_TRUE(text.contains("updated to v" + level + ".")) << text.toStdString();
                    EXPECT_TRUE(text.endsWith("  v" + level)) << text.toStdString();
                }
                (void)window.session.Join();
            }
            // Drops the drive manager before the next run or road.
            DriveMgr::DeleteInstance();
            // Every run that reached the closing panel names its end in the
            // log, whichever way it ended.
            if (run.panels.back() == kComplete)
                ++runsEnded;
            size_t done = 0;
            // rfind with position 0 is a starts-with test on each line.
            for (const std::string& line : log.Lines())
                done += line.rfind("*** SW_INFO *** Update Operation Done: ", 0) == 0 ? 1 : 0;
            EXPECT_EQ(done, runsEnded);
        }
    }
}

} // namespace
