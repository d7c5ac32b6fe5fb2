// The program's own work (DefaultControllerWork) on the controller's road:
// configuration, updater version, product-id table, device table, firmware
// choice and plug-in files, against a real HTTP server on 127.0.0.1. Only
// the drive scan, which needs the drive layer, is the test's.
#include "ControllerRig.h"
#include "TableFixtures.h"

#include "controller/ControllerData.h"
#include "controller/DefaultControllerWork.h"
#include "framework/CQvFwUpdSupport.h"
#include "framework/MsgRecords.h"
#include "tables/PidTblData.h"

#include <gtest/gtest.h>

using namespace controller_tests;
using testing_support::ReadFile;
namespace fs = std::filesystem;

namespace {

// A plain Exit button post without the priority flag, used by both tests to end each run once the
// awaited panels have arrived.
constexpr Post Exit{QV_FWMSG_APP_BTN_EXIT};

// The program's work with the one drive of product 1234 attached.
class RoadWork : public DefaultControllerWork {
public:
    // Always answers yes, so the start-up road goes on to the welcome panel whatever account runs
    // the tests.
    bool IsUserAdmin() override { return true; }

    // Fills the drive fields a scan would, then looks product 0x1234 of vendor 0x0F00 up in the
    // plain product-id table file; a failed lookup answers AppStNoDrive, a found entry supplies
    // the product name and leads to the device-table download.
    std::optional<AppState> DriveEnumerationScan(ControllerData& data) override
    {
        data.m_vid = 0x0F00;
        data.m_pid = 0x1234;
        data.m_serialNumber = "QV0042";
        data.m_fwRevisionText = "1.019";
        data.m_fwRevision = 1019;
        // Reads m_env.m_pidTblPlainFile, so the plain table must still exist while the scan runs;
        // the first test finds it gone after the run.
        if (!ReadPidTblData(data.m_pidTable.get(), 0x1234, 0x0F00, data.m_env.m_pidTblPlainFile, data.m_pidData))
            return AppState::AppStNoDrive;
        data.m_productName = data.m_pidData.m_pidProductName;
        return AppState::AppStDownloadDevTable;
    }

    // The instance ids handed to CreateDriveManager, kept so a test can check which drives the
    // manager was asked for.
    std::vector<std::string> driveMgrIds;

protected:
    // Records the ids and creates nothing.
    void CreateDriveManager(const std::vector<std::string>& instanceIds) override { driveMgrIds = instanceIds; }
};

// The program installed in the rig's folder: updater and update module
// stamped with the fixture's version, the server holding both tables and
// the firmware image.
class Installation {
public:
    // Writes a configuration that names the local server, copies the version fixture in as the
    // updater and installs the signed module, then serves both tables through Scrambled and,
    // unless imageOnServer is false, the firmware image for the offer's version.
    explicit Installation(ControllerRig& rig, const DevTableOffer& offer = {}, bool imageOnServer = true)
    {
        config = WriteConfiguration(rig.dir.Path(), server, false, true, "UpdaterFileName=QVFirmwareUpdater\n");
        fs::copy_file(QV_VERSION_FIXTURE, rig.dir / "QVFirmwareUpdater");
        InstallSignedModule(rig.dir.Path(), QV_VERSION_FIXTURE);
        // The XML carries the ampersands escaped; the first test expects the unescaped id
        // "USBSTOR\\DISK&VEN_ZORVEX&PROD_DESK" to reach CreateDriveManager.
        server.Serve(kPidTablePath, 200, Scrambled(rig.dir, PidTableXml("USBSTOR\\DISK&amp;VEN_ZORVEX&amp;PROD_DESK")));
        server.Serve(kDevTablePath, 200, Scrambled(rig.dir, DevTableXml(offer)));
        // With an offer fwVersion of "1020" the image is served at /fw/Bin/CFU/fw_1020.bin;
        // leaving it out lets the image download fail.
        if (imageOnServer)
            server.Serve("/fw/Bin/CFU/fw_" + offer.fwVersion + ".bin", 200, OfferedImage(offer.fwVersion));
    }

    // Built before the constructor body runs, so WriteConfiguration can already use it.
    testing_support::LocalHttpServer server;
    fs::path config;
};

// Runs the whole road from AppStInitialize: Continue and Accept are pressed after the first panel,
// and the run must reach seven panel changes, the last being panel 10, before Exit.
TEST(ControllerRoad, StartUpTablesAndPackageLeadToTheConfirmation)
{
    ControllerRig rig;
    Installation installed(rig);
    RoadWork work;
    CUpdateController& controller = rig.Make(AppState::AppStInitialize, &work);
    rig.Run();
    // Waiting for the first panel means the buttons arrive once the machine waits on it rather
    // than during initialisation.
    ASSERT_TRUE(rig.Window().WaitForPanels(1));
    rig.Send(Post{QV_FWMSG_APP_BTN_CONTINUE});
    rig.Send(Post{QV_FWMSG_APP_BTN_ACCEPT});
    ASSERT_TRUE(rig.Window().WaitForPanels(7)) << rig.log.Contents();
    rig.Send(Exit);
    rig.Finish();

    ASSERT_EQ(rig.Window().PanelsSent(), (Panels{{2, 0}, {3, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {10, 0}}));
    const auto changes = rig.Window().Changes();
    // The first panel shows the version read from the installed updater fixture.
    EXPECT_EQ(changes[0].fields.AppVersionText, kFixtureVersion);
    const MainDlgFields& confirm = changes[6].fields;
    EXPECT_EQ(confirm.NewFirmwareVersion, "1.020");
    // The description joins product name, "SN:" with the serial, and "v" with the drive's firmware
    // text, with two spaces before "SN:"; the confirmation log line uses one.
    EXPECT_EQ(confirm.DriveDescription, "Zorvex Desk 4TB  SN: QV0042  v1.019");
    EXPECT_TRUE(confirm.FirmwareVersionKnown);

    EXPECT_TRUE(rig.log.Contains(std::string("CUpdateController::m_fStInitialize - Zorvex Version ") + kFixtureVersion +
                                 " OS:" + (CQvFwUpdSupport::IsOs32Bit() ? "32 Bit" : "64 Bit")));
    EXPECT_TRUE(rig.log.Contains("Confirm Update to Zorvex Desk 4TB SN: QV0042 from 1.019 to 1.020"));
    EXPECT_EQ(work.driveMgrIds, std::vector<std::string>{"USBSTOR\\DISK&VEN_ZORVEX&PROD_DESK"});

    const EnvironmentData& env = controller.Data().m_env;
    EXPECT_EQ(ReadFile(env.m_pluginFolder / OfferedImageFileName("1020")), OfferedImage("1020"));
    EXPECT_TRUE(fs::exists(env.m_pidTblFile));
    EXPECT_TRUE(fs::exists(env.m_devTblFile));
    // After the run the stored table files remain but their plain copies are gone.
    EXPECT_FALSE(fs::exists(env.m_pidTblPlainFile));
    EXPECT_FALSE(fs::exists(env.m_devTblPlainFile));
    // AppStExiting let go of both tables.
    EXPECT_EQ(controller.Data().m_pidTable, nullptr);
    EXPECT_EQ(controller.Data().m_devTable, nullptr);
}

// Each case starts straight in AppStDownloadDevTable with the environment and drive fields filled
// by hand, so only the device table, the firmware choice and the image download decide the panels.
TEST(ControllerRoad, FirmwareChoiceDecidesWhereTheDeviceTableLeads)
{
    struct Case {
        const char* name;
        DevTableOffer offer;
        bool imageOnServer;
        Panels panels;
    };
    const std::vector<Case> cases = {
        {"table made for another updater", {"9.9.9.9", "1020", "1.019"}, true, {{4, 0}, {15, 3}}},
        {"drive level not updatable", {kFixtureVersion, "1020", "1.010 1.011"}, true, {{4, 0}, {9, 0}}},
        {"drive newer than the offer", {kFixtureVersion, "1010", ""}, true, {{4, 0}, {15, 19}}},
        {"same level goes ahead", {kFixtureVersion, "1019", "1.019"}, true, {{4, 0}, {4, 0}, {10, 0}}},
        {"firmware image missing on the server", {kFixtureVersion, "1020", "1.019"}, false, {{4, 0}, {4, 0}, {15, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        Installation installed(rig, c.offer, c.imageOnServer);
        RoadWork work;
        ControllerData& data = rig.Make(AppState::AppStDownloadDevTable, &work).Data();
        // Read here because the run skips the initialisation state that would otherwise read the
        // environment.
        ASSERT_TRUE(work.GetEnvironmentData(data, installed.config, rig.dir.Path()));
        // What initialisation and the scan would have left in the data: the updater version and
        // the drive's product and firmware level 1019.
        data.m_appVersion = kFixtureVersion;
        data.m_pid = 0x1234;
        data.m_fwRevisionText = "1.019";
        data.m_fwRevision = 1019;
        data.m_pidData.m_pidProductName = "Zorvex Desk 4TB";
        rig.Run();
        // Waits for exactly the number of panels the case expects before sending Exit.
        ASSERT_TRUE(rig.Window().WaitForPanels(c.panels.size())) << rig.log.Contents();
        rig.Send(Exit);
        rig.Finish();
        EXPECT_EQ(rig.Window().PanelsSent(), c.panels);
    }
}

} // namespace
