// The update run's end: the module's verdict, its exit, the watchdog, and the
// drive's record around the run.
#include "ControllerRig.h"

#include "controller/ControllerData.h"
#include "drives/BrickedDriveStore.h"
#include "framework/MsgRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <pthread.h>
#include <thread>

using namespace controller_tests;

namespace {

// Exit is queued last in every test so the controller stops; Finish then joins its thread, and a
// run that never stops would be aborted by the rig's ten-second guard.
constexpr Post Exit{QV_FWMSG_APP_BTN_EXIT};

// Prefix of the log lines written while the controller waits for the module; the tests compare
// whole lines, so it has to match exactly.
const std::string kWait = "CUpdateController::m_fStDllWaitUntilDone - ";

// The run starts at StDllDataInit, shows one panel, then gets the module's verdict with code 12
// through the window channel; the call list proves that the verdict is read, its record released
// and the module finished before the closing panel appears.
TEST(ControllerModuleRun, VerdictIsTakenThenTheModuleIsFinishedBeforeTheClosingPanel)
{
    ControllerRig rig;
    rig.Make(AppState::StDllDataInit);
    rig.Run();
    ASSERT_TRUE(rig.Window().WaitForPanels(1));
    // Send turns this into a ReadyForUnload record carrying 12, posted on the controller channel
    // the way a module would post it.
    rig.Send(Post{QV_FWMSG_DLL_READY_FOR_UNLOAD, false, 12});
    ASSERT_TRUE(rig.Window().WaitForPanels(2));
    rig.Send(Exit);
    rig.Finish();
    // The code the module gave, 12, reaches the closing panel unchanged.
    EXPECT_EQ(rig.Window().PanelsSent(), (Panels{{14, 0}, {15, 12}}));
    EXPECT_EQ(rig.log.Lines(),
              (std::vector<std::string>{kWait + "Control Passed to Plugin", kWait + "Received DLL Return Code:12"}));
    EXPECT_EQ(rig.work.calls, (std::vector<std::string>{"SendDllUpdate", "TakeReadyForUnload",
                                                        "ReleaseDllMsg DllReadyForUnload", "FinishModuleRun"}));
    // The module's thread, as its record named it.
    EXPECT_EQ(rig.Controller().Data().m_moduleThread, static_cast<uintptr_t>(pthread_self()));
}

// Two separate runs: in the first, no period has been set yet, so a Timeout4 leaves the watchdog
// unarmed; in the second, the module's verdict sets the period, and the next Timeout4 arms it.
TEST(ControllerModuleRun, CommonStateReArmsTheWatchdogOnlyOnceAPeriodIsSet)
{
    {
        ControllerRig rig;
        rig.Make(AppState::AppStWelcome);
        // Both posts are queued before Run, so the controller meets the Timeout4 before anything
        // could have set a period.
        rig.Send(Post{QV_FWMSG_TIMEOUT4});
        rig.Send(Post{QV_FWMSG_APP_BTN_CONTINUE});
        rig.Run();
        ASSERT_TRUE(rig.Window().WaitForPanels(1));
        EXPECT_FALSE(rig.Controller().IsWatchdogArmed());
        rig.Send(Exit);
        rig.Finish();
    }
    ControllerRig rig;
    rig.Make(AppState::StDllWaitUntilDone);
    // Queued before Run, so the verdict is the first thing the controller handles.
    rig.Send(Post{QV_FWMSG_DLL_READY_FOR_UNLOAD, false, 18});
    rig.Run();
    ASSERT_TRUE(rig.Window().WaitForPanels(1));
    // The module's 72 ms period is set now; a Timeout4 outside the run keeps
    // the watchdog going.
    rig.Send(Post{QV_FWMSG_TIMEOUT4});
    // The watchdog is armed on the controller's thread, so the test polls for up to ten seconds
    // instead of checking once; the yield leaves that thread room to run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!rig.Controller().IsWatchdogArmed() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(rig.Controller().IsWatchdogArmed());
    rig.Send(Exit);
    rig.Finish();
    // The run starts already waiting for the module, so the closing panel with 18 is the only
    // panel shown.
    EXPECT_EQ(rig.Window().PanelsSent(), (Panels{{15, 18}}));
}

// HasRecord looks for this serial, "QV0042", so the two have to agree.
DriveIdentity SomeDrive()
{
    DriveIdentity drive;
    drive.m_driveDescription = "Zorvex Desk 4TB (E:)  SN: QV0042  v1.019";
    drive.m_productName = "Zorvex Desk 4TB";
    drive.m_vid = 0x0F00;
    drive.m_vidText = "0F00";
    drive.m_pid = 0x1234;
    drive.m_pidText = "1234";
    drive.m_fwRevision = 1019;
    drive.m_fwRevisionText = "1.019";
    drive.m_serialNumber = "QV0042";
    return drive;
}

// Reads the store into a fresh identity; the result is true only when a record exists for the
// bridge type and it names SomeDrive's serial.
bool HasRecord(const std::filesystem::path& store, int bridgeType)
{
    DriveIdentity read;
    BrickedDriveStore reader(store, read);
    reader.InitDriveDataFields();
    return reader.RetrieveBrickedDriveData(bridgeType) && read.m_serialNumber == "QV0042";
}

// Each code gets a fresh rig that starts at AppStUpdateComplete with a record already saved; Exit
// is queued before Run. Only code 18 removes the record; 17, 15 and 0 keep it.
TEST(ControllerModuleRun, OnlyASuccessfulUpdateDeletesTheDrivesRecordOnExit)
{
    for (const unsigned result : {18u, 17u, 15u, 0u}) {
        SCOPED_TRACE(result);
        ControllerRig rig;
        ControllerData& data = rig.Make(AppState::AppStUpdateComplete).Data();
        data.m_env.m_driveDataStoreFile = rig.dir / "DriveDataStore.ini";
        // Assigning through the DriveIdentity base replaces only the identity fields and leaves
        // the rest of the data as Make set it.
        static_cast<DriveIdentity&>(data) = SomeDrive();
        data.m_bridgeType = 1;
        data.PrepareBrickedDriveStore();
        // Asserted, so that a save that failed cannot pass for a record that was later deleted.
        ASSERT_TRUE(data.m_brickedStore->SaveBrickedDriveData(1));
        data.m_resultCode = result;
        rig.Send(Exit);
        rig.Run();
        rig.Finish();
        // Worked through: 18 != 18 is false, so no record is expected; 17 gives true, so the
        // record is expected to stay.
        EXPECT_EQ(HasRecord(rig.dir / "DriveDataStore.ini", 1), result != 18);
    }
}

// Each case starts at AppStLoadBridgeDll, and dataInitOk is false, so the run ends right after
// SendDllDataInit, or earlier if saving fails; every case then closes with code 9.
TEST(ControllerModuleRun, DrivesRecordIsStoredBeforeTheModuleGetsItsData)
{
    struct Case {
        const char* name;
        int bridgeType;
        bool bricked;
        bool storeWritable;
        bool recordAfter;
    };
    const std::vector<Case> cases = {
        {"PLX drive", 1, false, true, true},
        {"Initio drive", 2, false, true, true},
        // Its record is the one it was recognised by; nothing new to store.
        {"drive without firmware", 1, true, true, false},
        // Only PLX and Initio bridges fall back to default ids.
        {"JMicron drive", 3, false, true, false},
        {"record cannot be stored", 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        ControllerData& data = rig.Make(AppState::AppStLoadBridgeDll).Data();
        // A file under a folder that does not exist cannot be written, so saving the record fails.
        const auto store = c.storeWritable ? rig.dir / "DriveDataStore.ini" : rig.dir / "missing" / "Store.ini";
        data.m_env.m_driveDataStoreFile = store;
        static_cast<DriveIdentity&>(data) = SomeDrive();
        data.m_bridgeType = c.bridgeType;
        data.m_isBricked = c.bricked;
        data.PrepareBrickedDriveStore();
        rig.work.dataInitOk = false; // stop right after DllDataInit
        rig.Run();
        ASSERT_TRUE(rig.Window().WaitForPanels(1));
        rig.Send(Exit);
        rig.Finish();
        // Only the PLX (1) and Initio (2) cases, with the drive not bricked and the store
        // writable, leave a record behind.
        EXPECT_EQ(HasRecord(store, c.bridgeType), c.recordAfter);
        const bool sent =
            std::find(rig.work.calls.begin(), rig.work.calls.end(), "SendDllDataInit") != rig.work.calls.end();
        // SendDllDataInit is reached exactly when the store is writable: a failed save ends the
        // run before the module gets its data, while the bricked and JMicron cases skip the save
        // and still go on.
        EXPECT_EQ(sent, c.storeWritable);
        EXPECT_EQ(rig.Window().PanelsSent(), (Panels{{15, 9}}));
    }
}

} // namespace
