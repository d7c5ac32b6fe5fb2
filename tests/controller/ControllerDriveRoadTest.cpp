// The whole road with the program's own work and the simulated device
// backend chosen by the configuration: start-up with the real product-id
// table download, the first scan of the simulated system, the device table
// and firmware choice, the firmware download (the update module is already
// in place at the required version) to the confirmation, and Update through
// the second scan and the volumes' unmount up to the update module, which
// this build does not have (result 9).
#include "ControllerRig.h"
#include "DriveScanSupport.h"
#include "TableFixtures.h"

#include "controller/ControllerData.h"
#include "controller/DefaultControllerWork.h"
#include "drives/DriveMgr.h"
#include "framework/MsgRecords.h"
#include "platform/sim/SimBackend.h"

#include <gtest/gtest.h>

using namespace controller_tests;
namespace fs = std::filesystem;

namespace {

constexpr Post Continue{QV_FWMSG_APP_BTN_CONTINUE};
constexpr Post Accept{QV_FWMSG_APP_BTN_ACCEPT};
constexpr Post Update{QV_FWMSG_APP_BTN_UPDATE};
constexpr Post Exit{QV_FWMSG_APP_BTN_EXIT};

// Welcome, licence, scan.
const Panels kToTheScan = {{2, 0}, {3, 0}, {4, 0}};
// Welcome to the confirmation: scan, device table (twice: the downloading
// text), package.
const Panels kToTheConfirmation = {{2, 0}, {3, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {10, 0}};

Panels Then(Panels panels, const Panels& more)
{
    panels.insert(panels.end(), more.begin(), more.end());
    return panels;
}

// The program's work as it runs, only with the rights of an administrator
// and with the machine's own services left alone.
class DriveRoadWork : public DefaultControllerWork {
public:
    bool IsUserAdmin() override { return true; }

    platform::SimBackend& Sim() const { return dynamic_cast<platform::SimBackend&>(*Backend()); }

    int servicesStopped = 0;

protected:
    void StopCompanionServices() override { ++servicesStopped; }
};

// The program installed in the rig's folder against a simulated system: the
// server holds the maker's product-id table, a device table offering 1.020
// for the Travelkin (product 2001) and the firmware image; the CFU module is
// in place at the version the table requires.
class SimInstallation {
public:
    SimInstallation(ControllerRig& rig, const std::string& scenarioSetting)
    {
        WriteConfiguration(rig.dir.Path(), server, false, true,
                           "UpdaterFileName=QVFirmwareUpdater\nDeviceBackend=sim\n" + scenarioSetting);
        fs::copy_file(QV_VERSION_FIXTURE, rig.dir / "QVFirmwareUpdater");
        InstallSignedModule(rig.dir.Path(), QV_VERSION_FIXTURE);
        server.Serve(kPidTablePath, 200, Scrambled(rig.dir, drive_scan_tests::ProductTableXml({})));
        DevTableOffer offer;
        offer.productId = "2001";
        server.Serve(kDevTablePath, 200, Scrambled(rig.dir, DevTableXml(offer)));
        server.Serve("/fw/Bin/CFU/fw_1020.bin", 200, OfferedImage("1020"));
    }

    testing_support::LocalHttpServer server;
};

std::string Scenario(const char* file)
{
    return std::string("SimScenario=") + QV_TEST_DATA_DIR + "/scenarios/" + file + "\n";
}

// Runs the program from start-up: Continue, Accept, then Update when the
// confirmation is reached, then Exit once `panels` panel changes were sent.
void Drive(ControllerRig& rig, DriveRoadWork& work, size_t panels)
{
    rig.Make(AppState::AppStInitialize, &work);
    rig.Run();
    ASSERT_TRUE(rig.Window().WaitForPanels(1)) << rig.log.Contents();
    rig.Send(Continue);
    rig.Send(Accept);
    if (panels > kToTheConfirmation.size()) {
        ASSERT_TRUE(rig.Window().WaitForPanels(kToTheConfirmation.size())) << rig.log.Contents();
        rig.Send(Update);
    }
    ASSERT_TRUE(rig.Window().WaitForPanels(panels)) << rig.log.Contents();
    rig.Send(Exit);
    rig.Finish();
}

TEST(ControllerDriveRoad, OneDriveIsConfirmedThenTakenOfflineForTheModule)
{
    ControllerRig rig;
    SimInstallation installed(rig, Scenario("normal.scn"));
    {
        DriveRoadWork work;
        const Panels expected = Then(kToTheConfirmation, {{14, 0}, {14, 0}, {15, 9}});
        Drive(rig, work, expected.size());

        ASSERT_EQ(rig.Window().PanelsSent(), expected);
        const MainDlgFields confirm = rig.Window().Changes()[6].fields;
        EXPECT_EQ(confirm.DriveDescription,
                  "QV Travelkin (/media/sim/TRAVELKIN, /media/sim/TK BACKUP)  SN: ABC123  v1.019");
        EXPECT_EQ(confirm.NewFirmwareVersion, "1.020");
        EXPECT_TRUE(rig.log.Contains("*** SW_INFO *** found Device_ID:USB\\VID_F1A0&PID_2001\\NA8E00A1B2 VID:F1A0 "
                                     "PID:2001"));
        EXPECT_TRUE(rig.log.Contains("Confirm Update to QV Travelkin SN: ABC123 from 1.019 to 1.020"));

        // The second scan found the same drive: the services were stopped
        // and both volumes unmounted before the module's turn.
        EXPECT_EQ(work.servicesStopped, 1);
        EXPECT_FALSE(work.Sim().SimVolumes().IsMounted("tk-data"));
        EXPECT_FALSE(work.Sim().SimVolumes().IsMounted("tk-backup"));
        // The package's module here is a stamped library without entry
        // points: loading it is refused and the run ends with 9.
        EXPECT_TRUE(rig.log.Contains(
            "*** SW_ERROR *** CUpdateController::LoadBrDll - GetProcAddress failed for at least one of the functions"))
            << rig.log.Contents();

        const ControllerData& data = rig.Controller().Data();
        EXPECT_EQ(data.m_vid, 0xF1A0u);
        EXPECT_EQ(data.m_pid, 0x2001u);
        EXPECT_EQ(data.m_fwRevision, 1019u);
        EXPECT_EQ(data.m_bridgeType, kBridgeCfu);
        EXPECT_TRUE(DriveMgr::Exists());
    }
    // The drive manager goes with the work whose backend it used.
    EXPECT_FALSE(DriveMgr::Exists());
}

TEST(ControllerDriveRoad, WhatTheSimulatedSystemLeadsTo)
{
    struct Case {
        const char* name;
        std::string scenario;
        Panels panels;
        const char* logFragment;
    };
    const std::vector<Case> cases = {
        {"nothing plugged in", "", Then(kToTheScan, {{5, 0}}), ""},
        {"two drives", Scenario("dual-drive-hub.scn"), Then(kToTheScan, {{6, 0}}), ""},
        {"drive without firmware and no record", Scenario("bricked-plx.scn"), Then(kToTheScan, {{15, 5}}), ""},
        {"drive replaced between the scans", Scenario("replaced-between-scans.scn"),
         Then(kToTheConfirmation, {{14, 0}, {15, 11}}),
         "*** SW_INFO *** CUpdateController::DriveVerificationScan - Drive Mismatch from Initial Scan"},
        {"scenario that cannot be read",
         Scenario("no-such-system.scn"),
         {{15, 1}},
         "*** SW_ERROR *** CUpdateController::GetEnvironmentData - the sim device backend could not be set up: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        SimInstallation installed(rig, c.scenario);
        DriveRoadWork work;
        Drive(rig, work, c.panels.size());
        EXPECT_EQ(rig.Window().PanelsSent(), c.panels);
        if (*c.logFragment) {
            EXPECT_TRUE(rig.log.Contains(c.logFragment)) << rig.log.Contents();
        }
    }
}

TEST(ControllerDriveRoad, DriveWithoutFirmwareIsKnownByItsRecord)
{
    ControllerRig rig;
    SimInstallation installed(rig, Scenario("bricked-plx.scn"));
    // What the interrupted update saved before it started flashing.
    testing_support::WriteFile(rig.dir / "Ref" / "DriveDataStore.ini",
                               "[PLX]\nStrDriveDescription=\"QV Travelkin (E:)  SN: PLX00001  v1.019\"\n"
                               "StrProductName=\"QV Travelkin\"\nDriveVID=f1a0\nStrVID=\"F1A0\"\nDrivePID=2001\n"
                               "StrPID=\"2001\"\nUintCurFwVersion=1019\nStrCurFwVersion=\"1.019\"\n"
                               "DriveSerialNum=\"PLX00001\"\n");
    DriveRoadWork work;
    const Panels expected = Then(kToTheConfirmation, {{14, 0}, {14, 0}, {15, 9}});
    Drive(rig, work, expected.size());

    ASSERT_EQ(rig.Window().PanelsSent(), expected);
    // The record is the drive's identity: the device table was read for its
    // product, and the confirmation shows the recorded description without
    // the level the drive no longer has.
    const MainDlgFields confirm = rig.Window().Changes()[6].fields;
    EXPECT_EQ(confirm.DriveDescription, "QV Travelkin (E:)  SN: PLX00001  ");
    EXPECT_EQ(confirm.NewFirmwareVersion, "1.020");
    EXPECT_TRUE(rig.log.Contains("Confirm Update to QV Travelkin SN: PLX00001 from 1.019 to 1.020"));
    const ControllerData& data = rig.Controller().Data();
    EXPECT_TRUE(data.m_isBricked);
    EXPECT_EQ(data.m_pid, 0x2001u);
    EXPECT_EQ(data.m_scanPid, 0x8000u);
    EXPECT_EQ(data.m_serialNumber, "PLX00001");
}

TEST(ControllerDriveRoad, DriveInUseKeepsAllItsVolumes)
{
    ControllerRig rig;
    SimInstallation installed(rig, Scenario("busy-volume.scn"));
    DriveRoadWork work;
    const Panels expected = Then(kToTheConfirmation, {{14, 0}, {15, 14}});
    Drive(rig, work, expected.size());

    ASSERT_EQ(rig.Window().PanelsSent(), expected);
    EXPECT_EQ(rig.Window().Changes()[6].fields.DriveDescription,
              "QV Travelkin (/media/sim/FREE, /media/sim/BUSY)  SN: BUSY01  v1.019");
    // The free volume sorts first, yet it was not unmounted either.
    EXPECT_TRUE(work.Sim().SimVolumes().IsMounted("tk-free"));
    EXPECT_TRUE(work.Sim().SimVolumes().IsMounted("tk-busy"));
    EXPECT_TRUE(work.Sim().SimVolumes().UnmountRequests().empty());
    EXPECT_TRUE(rig.log.Contains("*** SW_INFO *** CUpdateController::NextDriveUpdateState - Lock Of Volume or Drive "
                                 "Dismount Failed, error:0x10, reporting Drive In Use"));
}

} // namespace
