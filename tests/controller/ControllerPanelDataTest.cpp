// The display fields the controller writes before each panel change, as the
// window finds them when the change arrives.
#include "ControllerRig.h"

#include "controller/ControllerData.h"
#include "framework/MsgRecords.h"

#include <gtest/gtest.h>

using namespace controller_tests;

namespace {

constexpr Post Exit{QV_FWMSG_APP_BTN_EXIT};

// Used both as the drive description and as the drive name, so the checks can compare either field
// against it.
const char* const kDescription = "Zorvex Desk 4TB (E:)  SN: QV0042  v1.019";

// A full run from AppStInitialize through the scan, the downloads, confirmation and the update to
// the closing panel; each change holds a copy of the fields taken when it arrived, so c[i] shows
// what the window read for that panel.
TEST(ControllerPanelData, UsualRoadFillsEachPanelsFields)
{
    ControllerRig rig;
    rig.work.appVersion = "2.1.0.7";
    rig.work.scanResult = AppState::AppStDownloadDevTable;
    rig.work.newFwVersionText = "1.020";
    // Runs inside DriveEnumerationScan on the controller's thread and fills what a real scan would
    // fill.
    rig.work.onScan = [](ControllerData& data) {
        data.m_productName = "Zorvex Desk 4TB";
        data.m_serialNumber = "QV0042";
        data.m_fwRevisionText = "1.019";
        data.m_driveDescription = kDescription;
        data.m_pidData.m_externalPower = 0;
    };
    rig.Make(AppState::AppStInitialize);
    rig.Run();
    ASSERT_TRUE(rig.Window().WaitForPanels(1));
    rig.Send(Post{QV_FWMSG_APP_BTN_CONTINUE});
    rig.Send(Post{QV_FWMSG_APP_BTN_ACCEPT});
    // WaitForPanels counts all changes so far: seven once Continue and Accept have been handled.
    ASSERT_TRUE(rig.Window().WaitForPanels(7));
    rig.Send(Post{QV_FWMSG_APP_BTN_UPDATE});
    ASSERT_TRUE(rig.Window().WaitForPanels(11));
    rig.Send(Post{QV_FWMSG_DLL_READY_FOR_UNLOAD, false, 18});
    ASSERT_TRUE(rig.Window().WaitForPanels(12));
    rig.Send(Exit);
    rig.Finish();

    // Indexed by arrival: c[0] is panel 2, c[2] to c[5] are panel 4, c[6] is panel 10, c[7] to
    // c[10] are panel 14 and c[11] is the closing panel.
    const auto c = rig.Window().Changes();
    ASSERT_EQ(
        rig.Window().PanelsSent(),
        (Panels{
            {2, 0}, {3, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {10, 0}, {14, 0}, {14, 0}, {14, 0}, {14, 0}, {15, 18}}));
    EXPECT_EQ(c[0].fields.AppVersionText, "2.1.0.7");
    // The scan's panel, then the downloads' on the same panel.
    EXPECT_EQ(c[2].fields.ScanStatusText, "Looking for your drive...");
    EXPECT_EQ(c[2].fields.AppVersionText, "2.1.0.7");
    EXPECT_EQ(c[3].fields.ScanStatusText, "Downloading the firmware update information...");
    EXPECT_EQ(c[5].fields.ScanStatusText, "Downloading the firmware update information...");
    EXPECT_EQ(c[6].fields.NewFirmwareVersion, "1.020");
    EXPECT_EQ(c[6].fields.DriveDescription, kDescription);
    // An externalPower of 0 from the scan shows up as false.
    EXPECT_FALSE(c[7].fields.HasExternalPower);
    EXPECT_EQ(c[7].fields.DriveName, kDescription);
    EXPECT_EQ(c[11].fields.NewFirmwareVersion, "1.020");
    EXPECT_TRUE(rig.log.Contains("Confirm Update to Zorvex Desk 4TB SN: QV0042 from 1.019 to 1.020"));
}

// notice says whether the up-to-date sentence is expected in the description.
struct ConfirmCase {
    const char* current;
    const char* offered;
    bool bricked;
    bool noDisk;
    bool notice;
};

// Starts in AppStDownloadPlugin with the drive and offer given; the package
// is in place, so the confirmation panel follows.
PanelChange ConfirmPanel(ControllerRig& rig, const std::function<void(ControllerData&)>& arrange)
{
    ControllerData& data = rig.Make(AppState::AppStDownloadPlugin).Data();
    data.m_driveDescription = "Zorvex Go 2TB  SN: QV7  v9.000";
    // arrange runs after the description is set, so a case could still replace it.
    arrange(data);
    rig.Run();
    if (!rig.Window().WaitForPanels(1))
        return {};
    rig.Send(Exit);
    rig.Finish();
    return rig.Window().Changes().at(0);
}

TEST(ControllerPanelData, UpToDateNoticeComparesFirmwareVersionsAsNumbers)
{
    // The notice appears when the current version is at least the offered one: "1.19" against
    // "1.019" compares 19 with 19, so they count as equal. A bricked or no-disk drive never gets
    // the notice, and neither does an empty current version.
    const std::vector<ConfirmCase> cases = {
        // As text "9.000" sorts after "10.000"; as versions it is older.
        {"9.000", "10.000", false, false, false}, {"10.000", "9.000", false, false, true},
        {"1.019", "1.019", false, false, true},   {"1.018", "1.019", false, false, false},
        {"1.19", "1.019", false, false, true},    {"2.000", "1.000", true, false, false},
        {"2.000", "1.000", false, true, false},   {"", "1.000", false, false, false},
    };
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " vs " + c.offered);
        ControllerRig rig;
        const PanelChange panel = ConfirmPanel(rig, [&](ControllerData& data) {
            data.m_fwRevisionText = c.current;
            data.m_device.m_newFwVersionText = c.offered;
            data.m_isBricked = c.bricked;
            data.m_isNoDiskDevice = c.noDisk;
        });
        ASSERT_EQ(panel.panel, 10);
        EXPECT_EQ(panel.fields.NewFirmwareVersion, c.offered);
        const std::string plain = "Zorvex Go 2TB  SN: QV7  v9.000";
        EXPECT_EQ(panel.fields.DriveDescription,
                  c.notice ? plain + "\n\nThis " + plain + " drive's firmware is already up to date." : plain);
        EXPECT_EQ(panel.fields.FirmwareUpToDate, c.notice);
    }
}

TEST(ControllerPanelData, FirmwareVersionIsKnownWhenStandaloneOrOnline)
{
    struct Case {
        unsigned char standalone;
        unsigned char networkUp;
        bool known;
    };
    // The version is known unless the updater is both not standalone and offline: {0,1} and {1,0}
    // give known, {0,0} does not.
    for (const Case c : {Case{0, 1, true}, Case{0, 0, false}, Case{1, 0, true}}) {
        ControllerRig rig;
        const PanelChange panel = ConfirmPanel(rig, [&](ControllerData& data) {
            data.m_env.m_standaloneMode = c.standalone;
            data.m_env.m_networkUp = c.networkUp;
        });
        ASSERT_EQ(panel.panel, 10);
        EXPECT_EQ(panel.fields.FirmwareVersionKnown, c.known);
    }
}

TEST(ControllerPanelData, ClosingPanelNamesTheProductOnlyForUpToDateResults)
{
    // The scripted device table sends the run straight to AppStUpdateComplete with each code; 6
    // and 19 replace the preset "before" with the product name, while 17 keeps it.
    for (const unsigned code : {6u, 19u, 17u}) {
        SCOPED_TRACE(code);
        ControllerRig rig;
        rig.fields.DriveName = "before";
        rig.work.devTableResult = AppState::AppStUpdateComplete;
        rig.work.devTableResultCode = code;
        rig.work.newFwVersionText = "1.030";
        rig.Make(AppState::AppStDownloadDevTable).Data().m_pidData.m_pidProductName = "Zorvex Go";
        rig.Run();
        ASSERT_TRUE(rig.Window().WaitForPanels(2));
        rig.Send(Exit);
        rig.Finish();
        // The second change is the closing panel; the first comes from AppStDownloadDevTable.
        const PanelChange closing = rig.Window().Changes().at(1);
        EXPECT_EQ(closing.panel, 15);
        EXPECT_EQ(closing.result, static_cast<int>(code));
        EXPECT_EQ(closing.fields.DriveName, code == 17 ? "before" : "Zorvex Go");
        EXPECT_EQ(closing.fields.NewFirmwareVersion, "1.030");
    }
}

} // namespace

namespace {

TEST(ControllerPanelData, LockedOutAndWrongLevelPanelsGetTheProductAndItsPower)
{
    struct Case {
        AppState scanResult;
        int panel;
        unsigned char externalPower;
    };
    // A locked-out drive leads to panel 7 and a wrong level to panel 9; the external power flag is
    // carried either way.
    for (const Case c : {Case{AppState::AppStDriveLockedOut, 7, 0}, Case{AppState::AppStDriveLockedOut, 7, 1},
                         Case{AppState::AppStWrongLevel, 9, 0}}) {
        // panel * 10 + power gives 70, 71 and 90, one trace value for each case.
        SCOPED_TRACE(c.panel * 10 + c.externalPower);
        ControllerRig rig;
        rig.work.scanResult = c.scanResult;
        rig.work.onScan = [&c](ControllerData& data) {
            data.m_pidData.m_pidProductName = "Zorvex Desk 4TB";
            data.m_pidData.m_externalPower = c.externalPower;
        };
        rig.Make(AppState::AppStDetectDrives);
        rig.Run();
        ASSERT_TRUE(rig.Window().WaitForPanels(1));
        rig.Send(Exit);
        rig.Finish();
        // back() is the panel that the scan's result led to.
        const PanelChange shown = rig.Window().Changes().back();
        ASSERT_EQ(shown.panel, c.panel);
        EXPECT_EQ(shown.fields.ProductName, "Zorvex Desk 4TB");
        EXPECT_EQ(shown.fields.HasExternalPower, c.externalPower != 0);
    }
}

} // namespace
