// The session every front end holds, tested once for all of them: a whole
// update of a simulated drive against the sample download-server tree on a
// real HTTP server (real controller, module and timer threads), the Exit
// button's priority, and the two questions panels ask the drive.
#include "controller/ControllerRig.h"

#include "SampleInstallation.h"
#include "SessionRoad.h"
#include "controller/ModuleHostServices.h"
#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "drives/DriveMgr.h"
#include "framework/MsgRecords.h"
#include "platform/sim/SimScenario.h"
#include "session/UpdateSession.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void TearDown() override { DriveMgr::DeleteInstance(); }

    testing_support::ScopedLog log;
    testing_support::TempDir dir;
};

TEST_F(SessionTest, WholeUpdateOfASimulatedDriveComesAsPanelAndProgressEvents)
{
    const testing_support::SampleInstallation sample(dir);

    session_tests::Road road;
    {
        UpdateSession session(sample.install, sample.config);
        int notified = 0;
        session.SetEventNotify([&notified] { ++notified; });
        session.Start();
        road.Drive(session);
        EXPECT_EQ(session.Join(), 0);
        // The end stays the end.
        EXPECT_EQ(session.Next().kind, SessionEvent::Kind::Stopped);
        EXPECT_GE(notified, static_cast<int>(road.panels.size() + road.progress.size()));
    }

    EXPECT_EQ(road.Shown(), session_tests::kWholeUpdatePanels) << log.Contents();
    ASSERT_FALSE(road.panels.empty());
    EXPECT_EQ(road.panels.back().result, static_cast<int>(kResultUpdateSucceeded)) << log.Contents();
    for (const SessionEvent& e : road.panels) {
        if (e.panel == kPanelConfirmDrive) {
            // Each event carries the fields as they stood at its change.
            EXPECT_NE(e.fields.DriveDescription.find("Travelkin"), std::string::npos) << e.fields.DriveDescription;
            EXPECT_EQ(e.fields.NewFirmwareVersion, "1.020");
        }
    }

    // Progress comes while the update panel shows, never goes back, and
    // ends with the whole image.
    ASSERT_FALSE(road.progress.empty());
    EXPECT_EQ(road.panels.at(road.progressAfterPanel - 1).panel, kPanelUpdateDrive);
    for (size_t i = 1; i < road.progress.size(); ++i) {
        EXPECT_GE(road.progress[i].done, road.progress[i - 1].done);
        EXPECT_GE(road.progress[i].at, road.progress[i - 1].at);
    }
    EXPECT_GT(road.progress.back().total, 0u);
    EXPECT_EQ(road.progress.back().done, road.progress.back().total);
    EXPECT_EQ(road.progress.back().remainingMs, 0);
    // The restart that reports nothing comes as a wait with its bound, and
    // its end.
    ASSERT_EQ(road.waits.size(), 2u);
    EXPECT_EQ(road.waits[0].longestMs, 30000u);
    EXPECT_EQ(road.waits[1].longestMs, 0u);
    EXPECT_GE(road.waits[0].at, road.progress.back().at);
}

TEST_F(SessionTest, RemainingTimeFollowsThePaceOfTheTransfer)
{
    controller_tests::ScriptedWork work;
    work.folder = dir.Path();
    LocaleStrings strings;
    UpdateSession session(dir.Path(), dir / "UpdaterConfig.ini", work, strings);
    session.Start();
    const QvHostApi& host = ModuleHostServices::Table();
    auto nextProgress = [&] {
        for (;;) {
            const SessionEvent e = session.Next();
            if (e.kind == SessionEvent::Kind::Progress)
                return e;
        }
    };
    // Nothing sent yet: no pace, no estimate.
    host.progress(0, 1000);
    EXPECT_EQ(nextProgress().remainingMs, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.progress(250, 1000);
    const SessionEvent quarter = nextProgress();
    // Three quarters left at the pace of the first quarter.
    EXPECT_GT(quarter.remainingMs, 0);
    host.progress(1000, 1000);
    EXPECT_EQ(nextProgress().remainingMs, 0);
    // A new transfer starts its own pace.
    host.progress(0, 500);
    EXPECT_EQ(nextProgress().remainingMs, -1);
    ASSERT_TRUE(session.PostExitToController());
    session.Join();
}

TEST_F(SessionTest, ExitOvertakesAButtonThatWaitsInTheQueue)
{
    controller_tests::ScriptedWork work;
    work.folder = dir.Path();
    work.scanResult = AppState::AppStNoDrive;
    std::mutex lock;
    std::condition_variable changed;
    bool scanning = false;
    bool release = false;
    work.onScan = [&](ControllerData&) {
        std::unique_lock guard(lock);
        scanning = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    };
    LocaleStrings strings;
    UpdateSession session(dir.Path(), dir / "UpdaterConfig.ini", work, strings);
    session.Start();

    std::vector<int> panels;
    auto nextPanel = [&] {
        for (;;) {
            const SessionEvent e = session.Next();
            if (e.kind != SessionEvent::Kind::Progress)
                return e;
        }
    };
    ASSERT_EQ(nextPanel().panel, kPanelWelcome);
    ASSERT_TRUE(session.PostToController(QV_FWMSG_APP_BTN_CONTINUE));
    ASSERT_EQ(nextPanel().panel, kPanelEula);
    ASSERT_TRUE(session.PostToController(QV_FWMSG_APP_BTN_ACCEPT));
    {
        // While the scan runs, Rescan waits in the queue; Exit comes after it
        // and is still taken first.
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return scanning; });
        ASSERT_TRUE(session.PostToController(QV_FWMSG_APP_BTN_RESCAN));
        ASSERT_TRUE(session.PostExitToController());
        release = true;
        changed.notify_all();
    }
    for (SessionEvent e = nextPanel(); e.kind != SessionEvent::Kind::Stopped; e = nextPanel())
        panels.push_back(e.panel);
    (void)session.Join();
    // The scan's panel once: Rescan was never taken.
    ASSERT_FALSE(panels.empty());
    EXPECT_EQ(panels.front(), kPanelScanDrives);
    EXPECT_EQ(std::count(panels.begin(), panels.end(), kPanelScanDrives), 1) << ::testing::PrintToString(panels);
    // Nothing is posted to a controller that is gone.
    EXPECT_FALSE(session.PostToController(QV_FWMSG_APP_BTN_RESCAN));
}

TEST_F(SessionTest, PanelsAskTheDriveForItsLockStateAndFirmwareRevision)
{
    controller_tests::ScriptedWork work;
    work.folder = dir.Path();
    LocaleStrings strings;
    UpdateSession session(dir.Path(), dir / "UpdaterConfig.ini", work, strings);
    session.Start();
    ASSERT_EQ(session.Next().panel, kPanelWelcome);

    // Without a drive manager the question fails: logged, reported to the
    // controller, and no revision.
    EXPECT_EQ(session.CheckUnlock(), UpdateSession::UnlockCheck::Failed);
    EXPECT_TRUE(log.Contains("*** SW_ERROR *** PasswordEntryPanel::OnButtonUnlock - DriveMgr::IsDriveLocked Fault : "))
        << log.Contents();
    EXPECT_EQ(session.CurrentFirmwareRevision(), "");

    // The owner unlocks the drive elsewhere after one more look.
    std::string error;
    auto backend = platform::ParseSimScenario("device d vid=F1A0 pid=2003 serial=SEC00002\n"
                                              "disk v device=d product=Travelkin revision=0107 lock=locked "
                                              "unlock-after=1\n",
                                              "inline.scn", error);
    ASSERT_NE(backend, nullptr) << error;
    DriveMgr::CreateInstance(std::vector<std::string>{"USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN"}, *backend);
    std::vector<std::string> keys;
    DriveMgr::Instance().GetDriveKeys(keys);
    ASSERT_EQ(keys.size(), 1u);
    DriveMgr::Instance().SetCurrentDrive(keys[0]);
    EXPECT_EQ(session.CheckUnlock(), UpdateSession::UnlockCheck::StillLocked);
    EXPECT_EQ(session.CheckUnlock(), UpdateSession::UnlockCheck::Unlocked);
    EXPECT_EQ(session.CurrentFirmwareRevision(), "0.107");

    ASSERT_TRUE(session.PostExitToController());
    (void)session.Join();
    DriveMgr::DeleteInstance();
}

} // namespace
