// The content panels one by one, shown by the main dialog as the session's
// events ask (offscreen): what each shows for the fields and result it is
// given, its timers, the transfer's bar and lines, and the erase's
// confirmation and countdown.
#include "controller/ControllerRig.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "drives/DriveMgr.h"
#include "framework/MsgRecords.h"
#include "session/UpdateSession.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"
#include "ui/Controls.h"
#include "ui/DialogTemplates.h"
#include "ui/MainDlg.h"
#include "ui/Panels.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class PanelsTest : public ::testing::Test {
protected:
    // Members initialize in declaration order. So dir, work and strings exist before session is
    // built from them, and session exists before the dialog. Showing the dialog lets panels report
    // real visibility.
    PanelsTest() : session(dir.Path(), dir / "UpdaterConfig.ini", work, strings), dlg(session) { dlg.show(); }
    void TearDown() override { DriveMgr::DeleteInstance(); }

    // Sends a panel-change event with a fixed set of fields, which edit may alter first. Returns
    // the panel the dialog now holds for that number. T must be the class the dialog creates for
    // that number; the default PanelDlg is the type every panel is returned as.
    template <class T = PanelDlg>
    T& Show(int panel, int result = 0, const std::function<void(MainDlgFields&)>& edit = {})
    {
        SessionEvent event;
        event.panel = panel;
        event.result = result;
        event.fields.AppVersionText = "1.2.3.4";
        event.fields.NewFirmwareVersion = "1.020";
        event.fields.DriveName = "QV Travelkin  SN: ABC123  v1.020";
        event.fields.ProductName = "QV Travelkin";
        if (edit)
            edit(event.fields);
        dlg.OnMsgToAppGui(event);
        return *static_cast<T*>(dlg.Panel(panel));
    }

    // The control must be a TransparentStatic. Text returns what the label shows.
    static QString LabelText(const PanelDlg& panel, int id) { return panel.ControlAs<TransparentStatic>(id)->Text(); }

    testing_support::ScopedLog log;
    testing_support::TempDir dir;
    controller_tests::ScriptedWork work;
    LocaleStrings strings;
    UpdateSession session;
    MainDlg dlg;
};

TEST_F(PanelsTest, EachPanelCarriesItsNameAndTexts)
{
    // Each row gives a panel, its expected object name and a label whose text must begin as
    // stated.
    const struct {
        int number;
        const char* name;
        int label;
        const char* start; // how the label's text begins
        bool rescan;       // template 108's Rescan shown
    } rows[] = {
        {kPanelNotAdmin, "NotAdminPanel", kIdMessageArea, "Administrator rights are required", false},
        {kPanelWelcome, "WelcomePanel", kIdNotification, "Welcome to the QV Firmware Updater 1.2.3.4", false},
        {kPanelNoDrive, "NoDrivePanel", kIdMessageArea, "No QV drive", true},
        {kPanelMultipleDrives, "MultipleDrivesPanel", kIdMessageArea, "More than one", true},
        {kPanelConfirmDrive, "ComfirmDrivePanel", kIdNotification, "Update to firmware version 1.020", false},
        {kPanelPasswordEntry, "PasswordEntryPanel", kIdNotification, "Your drive is locked", false},
        {kPanelDriveLockedOut, "DriveLockedOutPanel", kIdNotification, "Your QV Travelkin is locked", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PanelDlg& panel = Show(row.number);
        EXPECT_EQ(panel.objectName(), QLatin1String(row.name));
        EXPECT_TRUE(LabelText(panel, row.label).startsWith(QLatin1String(row.start)))
            << LabelText(panel, row.label).toStdString();
        // No placeholder of the form %1$@ may be left unsubstituted.
        EXPECT_FALSE(LabelText(panel, row.label).contains(QLatin1String("%1$@")));
        // Only panels built from template 108 carry Rescan, and it must be shown just for rows
        // marked true.
        if (panel.TemplateId() == 108) {
            EXPECT_EQ(panel.Control(1030)->isVisible(), row.rescan);
        }
    }
    // The password panel's entry controls never show; its button is Continue.
    const PanelDlg& password = *dlg.Panel(kPanelPasswordEntry);
    // These controls belong to the password panel's template but must stay hidden.
    for (int unused : {1008, 1060, 1101, 1011, 1012, 1061})
        EXPECT_FALSE(password.Control(unused)->isVisible()) << unused;
    EXPECT_EQ(password.ControlAs<QPushButton>(1033)->text(), QStringLiteral("Continue"));
}

TEST_F(PanelsTest, ConfirmationWarnsOnlyWhenTheOfferCouldNotBeChecked)
{
    // Both cases use the same panel instance. The warning picture and message appear only when the
    // version is unknown, and the message is empty when it is known.
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known);
        const PanelDlg& panel = Show(kPanelConfirmDrive, 0, [&](MainDlgFields& f) {
            f.FirmwareVersionKnown = known;
            f.DriveDescription = "QV Travelkin (/media/sim/TRAVELKIN)  SN: ABC123  v1.019";
        });
        EXPECT_EQ(panel.Control(kIdWarningImage)->isVisible(), !known);
        EXPECT_EQ(panel.Control(kIdMessageArea)->isVisible(), !known);
        EXPECT_EQ(LabelText(panel, kIdMessageArea).isEmpty(), known);
        // The description field is shown exactly as given.
        EXPECT_EQ(LabelText(panel, 1059), QStringLiteral("QV Travelkin (/media/sim/TRAVELKIN)  SN: ABC123  v1.019"));
    }
}

TEST_F(PanelsTest, ClosingPanelTextPictureAndPlaceFollowTheResult)
{
    const struct {
        unsigned result;
        bool external;
        bool picture;
        const char* fragment;
    } rows[] = {
        {kResultUpdateSucceeded, true, false, "disconnect the drive's power cable"},
        {kResultUpdateSucceeded, false, false, "disconnect the drive's USB cable"},
        {kResultFirmwareUpToDate, true, false, "already up to date"},
        {kResultDriveFirmwareNewer, true, false, "already up to date"},
        {kResultUpdateFailed, true, true, "The firmware update failed"},
        {0, true, true, "The firmware update failed"},
        {25, true, true, "The firmware update failed"},
        {kResultStartupError, true, true, "error occurred"},
        {kResultMultipleDrives, true, true, "More than one"},
    };
    // After the loop, each holds the last x seen. leftOfOthers is that of the final row, the
    // multiple-drives result, which shows the picture.
    int leftOfSuccess = 0;
    int leftOfOthers = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.result);
        const PanelDlg& panel = Show(kPanelUpdateComplete, static_cast<int>(row.result),
                                     [&](MainDlgFields& f) { f.HasExternalPower = row.external; });
        EXPECT_EQ(panel.Control(kIdWarningImage)->isVisible(), row.picture);
        const QString text = LabelText(panel, kIdMessageArea);
        EXPECT_TRUE(text.contains(QLatin1String(row.fragment))) << text.toStdString();
        // Only after an update does it name the drive at its level now.
        EXPECT_EQ(text.endsWith(QLatin1String("v1.020")), row.result == kResultUpdateSucceeded) << text.toStdString();
        (row.result == kResultUpdateSucceeded ? leftOfSuccess : leftOfOthers) = panel.Control(kIdMessageArea)->x();
        // Enter is Exit here: it is posted (the session is not running, so
        // it reaches nobody, but the panel stays).
        QTest::keyClick(dlg.Panel(kPanelUpdateComplete), Qt::Key_Return);
    }
    // Without the warning picture, the success text starts further left than the failure text
    // beside the picture.
    EXPECT_LT(leftOfSuccess, leftOfOthers);
    // The front end itself writes no closing line: the session does, once.
    EXPECT_FALSE(log.Contains("Update Operation Done"));
}

TEST_F(PanelsTest, ScanSweepRunsOnlyWhileShownAndOneTimerAtATime)
{
    auto& scan = Show<ScanDrivesPanel>(kPanelScanDrives, 0, [](MainDlgFields& f) { f.ScanStatusText = "Looking"; });
    // Showing the scan panel starts its timer and shows the status text from the fields.
    EXPECT_TRUE(scan.TimerRunning());
    EXPECT_EQ(LabelText(scan, 1057), QStringLiteral("Looking"));
    auto* bar = scan.ControlAs<QProgressBar>(1009);
    bar->setValue(98);
    // From 98, a step of 2 reaches the maximum of 100. The next step starts over at 2 instead of
    // staying full.
    scan.OnTimer(2);
    EXPECT_EQ(bar->value(), 100);
    scan.OnTimer(2);
    EXPECT_EQ(bar->value(), 2);
    // Showing another panel stops the timer. Showing the scan panel twice leaves it running.
    Show(kPanelNoDrive);
    EXPECT_FALSE(scan.TimerRunning());
    Show(kPanelScanDrives);
    Show(kPanelScanDrives);
    EXPECT_TRUE(scan.TimerRunning());
}

TEST_F(PanelsTest, UpdateBarShowsTheShareWhileWrittenAndAStillWorkingLineWhileQuiet)
{
    auto& update = Show<UpdateDrivePanel>(kPanelUpdateDrive, 0, [](MainDlgFields& f) { f.HasExternalPower = false; });
    // Initialization is logged, Exit is disabled, and the bar sweeps until progress arrives.
    // Without external power, the line mentions USB.
    EXPECT_TRUE(log.Contains("UpdateDrivePanel OnInitDialog"));
    EXPECT_FALSE(update.Control(kIdExit)->isEnabled());
    EXPECT_TRUE(update.Sweeping());
    EXPECT_TRUE(LabelText(update, 1058).contains("USB")) << LabelText(update, 1058).toStdString();
    auto* bar = update.ControlAs<QProgressBar>(1010);

    SessionEvent progress;
    progress.kind = SessionEvent::Kind::Progress;
    progress.done = 250;
    progress.total = 1000;
    // 250 of 1000 puts the bar at a quarter of its maximum and the line at 25%.
    dlg.OnMsgToAppGui(progress);
    EXPECT_FALSE(update.Sweeping());
    EXPECT_EQ(bar->value() * 4, bar->maximum());
    EXPECT_EQ(LabelText(update, kIdTransferLine), QStringLiteral("Writing firmware:  25%"));
    // 11200 ms left is shown as 12 s, so a part of a second counts as a whole one.
    progress.remainingMs = 11200;
    dlg.OnMsgToAppGui(progress);
    EXPECT_EQ(LabelText(update, kIdTransferLine), QStringLiteral("Writing firmware:  25% (about 12 s left)"));

    // Written: the restart reports nothing, so the bar sweeps again and the
    // line counts the seconds of the wait.
    progress.done = 1000;
    // With all 1000 of 1000 written, the bar goes back to sweeping.
    dlg.OnMsgToAppGui(progress);
    EXPECT_TRUE(update.Sweeping());
    SessionEvent wait;
    wait.kind = SessionEvent::Kind::Waiting;
    wait.longestMs = 30000;
    // The wait began 3 seconds ago with at most 30000 ms to wait, giving 3 s so far and at most 30
    // s.
    wait.at = std::chrono::steady_clock::now() - std::chrono::seconds(3);
    dlg.OnMsgToAppGui(wait);
    EXPECT_TRUE(LabelText(update, kIdTransferLine).startsWith("Still working"));
    EXPECT_TRUE(LabelText(update, kIdTransferLine).contains("(3 s so far, at most 30 s)"))
        << LabelText(update, kIdTransferLine).toStdString();
    // A wait with no longest time clears the line.
    wait.longestMs = 0;
    dlg.OnMsgToAppGui(wait);
    EXPECT_TRUE(LabelText(update, kIdTransferLine).isEmpty());

    // Neither Exit, Esc nor closing leaves while the firmware is written.
    dlg.reject();
    dlg.close();
    // Both reject, which Esc triggers on a dialog, and close leave the dialog open.
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(PanelsTest, EraseNeedsTheConfirmationAndThenCountsDown)
{
    auto& panel = Show<DriveLockedOutPanel>(kPanelDriveLockedOut);
    auto* box = panel.ControlAs<QCheckBox>(1113);
    auto* erase = panel.ControlAs<QPushButton>(1035);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(erase->isVisible());
    // A click that arrives without the confirmation is ignored.
    panel.OnButtonErase();
    EXPECT_TRUE(panel.AllowsExit());
    EXPECT_FALSE(panel.TimersRunning());
    // The warning's parts stack 5 pixels apart, the box below its text.
    EXPECT_EQ(panel.Control(1105)->y(), panel.Control(1102)->geometry().bottom() + 6);
    EXPECT_EQ(box->y(), panel.Control(1105)->geometry().bottom() + 6);
    // The check box's caption fits beside the box, on as many lines as it needs.
    for (const QString& line : box->text().split('\n'))
        EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(line), box->width()) << line.toStdString();

    // The erase button shows and hides with the box's state. The third click leaves the box
    // checked for the erase.
    box->click();
    EXPECT_TRUE(erase->isVisible());
    box->click();
    EXPECT_FALSE(erase->isVisible());
    box->click();
    erase->click();
    // Once the erase starts, leaving is refused. Exit, Erase and the notification are replaced by
    // 1114 and by 1115, whose text counts down below.
    EXPECT_FALSE(panel.AllowsExit());
    EXPECT_TRUE(panel.TimersRunning());
    for (int hidden : {kIdExit, 1035, kIdNotification})
        EXPECT_FALSE(panel.Control(hidden)->isVisible()) << hidden;
    EXPECT_TRUE(panel.Control(1114)->isVisible());
    EXPECT_TRUE(panel.Control(1115)->isVisible());
    // Enter and Esc are Exit, which the erase does not allow.
    QTest::keyClick(&panel, Qt::Key_Return);
    dlg.reject();
    // Neither Enter nor reject moves away from the locked-out panel while it erases.
    EXPECT_EQ(dlg.CurrentPanel(), kPanelDriveLockedOut);

    // seen[0] is read before any tick and seen[n] after n ticks, giving 63 readings in all.
    QStringList seen{LabelText(panel, 1115)};
    for (int second = 0; second < 62; ++second) {
        panel.OnTimer(1);
        seen << LabelText(panel, 1115);
    }
    ASSERT_EQ(seen.size(), 63);
    // The first tick still shows 0:59 and the second 0:58, so the count reaches 0:00 at tick 60.
    // It stays there through tick 62 with the placeholder filled.
    EXPECT_TRUE(seen[0].contains("0:59")) << seen[0].toStdString();
    EXPECT_TRUE(seen[1].contains("0:59"));
    EXPECT_TRUE(seen[2].contains("0:58"));
    EXPECT_TRUE(seen[60].contains("0:00"));
    EXPECT_TRUE(seen[62].contains("0:00"));
    EXPECT_FALSE(seen[62].contains("%1$@"));

    // Hidden mid-erase: both timers stop; shown again, it asks again.
    Show(kPanelConfirmDrive);
    // Showing another panel mid-erase stops both timers. Showing the locked-out panel again clears
    // the box, brings back Exit and allows leaving.
    EXPECT_FALSE(panel.TimersRunning());
    Show(kPanelDriveLockedOut);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(panel.Control(kIdExit)->isVisible());
    EXPECT_FALSE(panel.Control(1114)->isVisible());
    EXPECT_TRUE(panel.AllowsExit());
}

// Records what the panels send instead of running a controller.
class RecordingSession final : public Session {
public:
    void SetEventNotify(std::function<void()>) override {}
    void Start() override {}
    SessionEvent Next() override { return {}; }
    std::optional<SessionEvent> TryNext() override { return std::nullopt; }
    // Records the message id as posted and reports success.
    bool PostToController(int msgId) override
    {
        sent.push_back(msgId);
        return true;
    }
    bool PostExitToController() override
    {
        sent.push_back(-QV_FWMSG_APP_BTN_EXIT); // negative: ahead of the queue
        return true;
    }
    // Counts each check and always reports the drive still locked, so Enter on the password panel
    // sends nothing.
    UnlockCheck CheckUnlock() override
    {
        ++unlockChecks;
        return UnlockCheck::StillLocked;
    }
    std::string CurrentFirmwareRevision() override { return "1.010"; }
    int Join() override { return 0; }

    std::vector<int> sent;
    int unlockChecks = 0;
};

TEST(PanelKeys, EnterIsThePanelsActionAndEscIsExitWhereLeavingIsSafe)
{
    // Exit posts are recorded negated, so kExit is what the recording session holds after one.
    constexpr int kExit = -QV_FWMSG_APP_BTN_EXIT;
    const struct {
        int panel;
        std::vector<int> enter; // what Enter sends
        bool escExits;
    } rows[] = {
        {kPanelNotAdmin, {kExit}, true},
        {kPanelWelcome, {QV_FWMSG_APP_BTN_CONTINUE}, true},
        {kPanelEula, {QV_FWMSG_APP_BTN_ACCEPT}, true},
        {kPanelScanDrives, {}, true},
        {kPanelNoDrive, {QV_FWMSG_APP_BTN_RESCAN}, true},
        {kPanelMultipleDrives, {QV_FWMSG_APP_BTN_RESCAN}, true},
        {kPanelDriveLockedOut, {kExit}, true},
        {kPanelWrongLevel, {kExit}, true},
        {kPanelConfirmDrive, {QV_FWMSG_APP_BTN_UPDATE}, true},
        // Enter looks at the lock; still locked, nothing is sent.
        {kPanelPasswordEntry, {}, true},
        {kPanelUpdateDrive, {}, false},
        {kPanelUpdateComplete, {kExit}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.panel);
        // A fresh session and dialog for each row, so recorded messages and unlock checks start
        // empty.
        RecordingSession session;
        MainDlg dlg(session);
        dlg.show();
        SessionEvent event;
        event.panel = row.panel;
        dlg.OnMsgToAppGui(event);
        PanelDlg* panel = dlg.Panel(row.panel);
        // Enter goes to the panel. The sent list must match the row exactly, including the rows
        // that send nothing.
        QTest::keyClick(panel, Qt::Key_Return);
        EXPECT_EQ(session.sent, row.enter);
        // Only the password panel checks the lock on Enter, and only once.
        EXPECT_EQ(session.unlockChecks, row.panel == kPanelPasswordEntry ? 1 : 0);
        session.sent.clear();
        // Esc posts Exit on every panel except the update panel, which sends nothing.
        QTest::keyClick(panel, Qt::Key_Escape);
        EXPECT_EQ(session.sent, row.escExits ? std::vector<int>{kExit} : std::vector<int>{});
        // Posting Exit only records it here, so the dialog stays shown.
        EXPECT_TRUE(dlg.isVisible());
    }
}

} // namespace
