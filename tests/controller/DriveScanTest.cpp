// The three scans against simulated systems: for each system, the state the
// scan leads to, the result code, the drive's recorded identity and the log
// line that says why.
#include "DriveScanSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

using namespace drive_scan_tests;
using S = DriveScanState;

namespace {

// What an interrupted update of an Initio drive left in the record store.
const char* const kInitioRecord = "[Initio]\n"
                                  "StrDriveDescription=\"QV Travelkin  SN: INIT0001  v1.019\"\n"
                                  "StrProductName=\"QV Travelkin\"\n"
                                  "DriveVID=f1a0\n"
                                  "StrVID=\"F1A0\"\n"
                                  "DrivePID=2001\n"
                                  "StrPID=\"2001\"\n"
                                  "UintCurFwVersion=1019\n"
                                  "StrCurFwVersion=\"1.019\"\n"
                                  "DriveSerialNum=\"INIT0001\"\n";

// Only a title line, so the scan finds no device: AppStNoDrive with zero found lines. The other
// cases pass a .scn file name to LoadScenario instead, and it takes either kind of string.
const std::string kNothingPlugged = "title Nothing plugged in\n";
// The maker's ids with no disk behind them: the first-scan table expects AppStNoDrive yet one
// found line, so the device is counted even though no disk of it turns up.
const std::string kMakerDeviceWithoutDisk = "title A maker's device that shows no disk\n"
                                            "device lone vid=F1A0 pid=2001 serial=LONE0001\n";
// Another vendor's ids with a disk attached: no found line and AppStNoDrive, so a disk alone does
// not make a drive.
const std::string kForeignDrive = "title Only another vendor's bridge\n"
                                  "device other vid=1B1B pid=0001 serial=OTHER001\n"
                                  "disk   od    device=other\n";
// Same vendor id as partner.scn's product but pid 7009. Zero found lines show the scan also
// filters on the product id, not on the vendor alone.
const std::string kUnlistedPartnerProduct = "title A partner product that is not one of the eight\n"
                                            "device p  vid=F1B0 pid=7009 serial=PTNR0009\n"
                                            "disk   pd device=p vendor=QVP product=\"Partner Drive\"\n";
// Two disks, one per lun, share one serial and report units=2. The first scan ends with result 13
// and the "related PID not found" line because no RAID member pid is present.
const std::string kDualHubWithoutMember =
    "title A dual-drive hub, but the two-unit bridge behind it is no RAID member\n"
    "hub    enclosure vid=F1A0 pid=6003 usb3\n"
    "device twin  vid=F1A0 pid=2002 serial=TWIN0002 parent=enclosure\n"
    "disk   unit0 device=twin lun=0 product=Deskhold revision=2010 serial=QV-TWIN02 units=2 unit=0\n"
    "disk   unit1 device=twin lun=1 product=Deskhold revision=2010 serial=QV-TWIN02 units=2 unit=1\n";
// The drive manager's creation and the scan's refresh each read the serial
// page; the drive leaves during the third INQUIRY, which asks for its revision.
const std::string kUnpluggedDuringFirstScan = "title A drive unplugged while the first scan reads its revision\n"
                                              "device tk vid=F1A0 pid=2001 serial=VAN00001\n"
                                              "disk   d  device=tk serial=QV-VAN01\n"
                                              "fault  d  kind=removal opcode=12 skip=2\n";
// The member's key sorts after the second bay's, so taking the first key
// would pick the wrong disk.
const std::string kRaidMemberSortsLast =
    "title A RAID pair whose member disk's key comes second\n"
    "hub    enclosure vid=F1A0 pid=6005\n"
    "device bay2   vid=1B1B pid=0001 serial=BAY2 parent=enclosure\n"
    "disk   second device=bay2 product=Deskhold revision=2010 serial=QV-PAIR-A\n"
    "device member vid=F1A0 pid=6106 serial=PAIR00B1 parent=enclosure\n"
    "disk   first  device=member product=Deskhold revision=2011 serial=QV-PAIR-B\n";
// After its QV- prefix the serial has 40 characters. Kept serials drop that prefix, as QV-SWAP01
// becoming SWAP01 shows further down.
const std::string kLongSerial = "title A drive with a 40-character serial number\n"
                                "device tk vid=F1A0 pid=2001 serial=LONG0001\n"
                                "disk   d  device=tk serial=QV-0123456789ABCDEFGHIJ0123456789ABCDEFGHIJ\n";
// leave=2 and arrive=2 swap the two devices at the second scan. Their hex serials differ only in
// the last two digits and the ids are equal, so only the serial can reveal the mismatch that gives
// result 11.
const std::string kNoDiskReplaced = "title A no-disk device replaced by another one before the second scan\n"
                                    "device one vid=F1A0 pid=5000 interfaces=2 serial=5156303030303031 leave=2\n"
                                    "device two vid=F1A0 pid=5000 interfaces=2 serial=5156303030303032 arrive=2\n";
// A locked disk with a mounted volume. The update cases expect AppStPasswordEntry either way, and
// an unmount request for /media/sim/VAULT only when dismount is "TRUE".
const std::string kLockedWithVolume = "title An encrypted locked drive with a mounted volume\n"
                                      "device secure vid=F1A0 pid=2003 serial=SEC00005\n"
                                      "disk   vault  device=secure product=\"Travelkin Secure\" revision=0107 "
                                      "serial=QV-SEC005 lock=locked\n"
                                      "volume vault-data disk=vault path=/media/sim/VAULT\n";

// Concatenates text the given number of times; zero or a negative count gives an empty string,
// since the loop never runs. Repeat("E9", 3) is "E9E9E9".
std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// 40 characters of 0xE9 ("é"): only 31 characters may be kept, and none cut
// in half.
const std::string kNoDiskWideSerial = "title A no-disk device whose serial has characters above 0x7F\n"
                                      "device nodisk vid=F1A0 pid=5000 interfaces=2 serial=" +
                                      Repeat("E9", 40) + "\n";
// 31 repetitions of a two-byte sequence, 62 bytes in all. The expected kept serial counts whole
// characters, not bytes.
const std::string kWideSerial31 = Repeat("\xC3\xA9", 31);

// ---------------------------------------------------------------- first scan

struct FirstScanCase {
    const char* name;
    std::string scenario;
    // When set, the test writes kInitioRecord after Start and before the first scan, so the scan
    // can read it.
    bool initioRecord;
    S state;
    // Expected m_resultCode: nonzero in exactly the AppStUpdateComplete cases (13, 13, 5, 17), 0
    // in all others.
    uint32_t resultCode;
    uint32_t vid;
    uint32_t pid;
    // The serial as kept: a disk's serial without its QV- prefix (QV-PAIR-B becomes PAIR-B), or
    // for a no-disk device its hex serial decoded. It is empty in several cases that stop early.
    std::string serial;
    uint32_t fwRevision;
    std::string productName;
    bool bricked;
    bool noDisk;
    // Expected m_bridgeType: 1 for both no-disk cases and the record-less bricked drive, 2 for the
    // bricked drive restored from the record, 0 otherwise.
    int bridgeType;
    // How many log lines carry the found-Device_ID text, one per device the scan counted. That
    // gives 2 behind the dual-drive hub and 0 where nothing of the maker's is present.
    size_t foundLines;
    std::string logLine; // the log must have a line with this text
};

// gtest finds this overload by argument lookup and prints a failing case by its name instead of
// dumping the struct's bytes.
void PrintTo(const FirstScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriveScanFirst : public DriveScanFixture, public ::testing::WithParamInterface<FirstScanCase> {};

// Runs one first scan and checks the returned state, the identity it left in m_fields and the log.
TEST_P(DriveScanFirst, StateResultIdentityAndLog)
{
    const FirstScanCase& c = GetParam();
    Start(LoadScenario(c.scenario));
    if (c.initioRecord)
        WriteRecord(kInitioRecord);

    // DriveEnumerationScan returns the next state and fills m_fields as a side effect; both are
    // checked below.
    EXPECT_EQ(m_scanner->DriveEnumerationScan(), c.state);

    // EXPECT rather than ASSERT, so every mismatching field is reported in one run.
    EXPECT_EQ(m_fields.m_resultCode, c.resultCode);
    EXPECT_EQ(m_fields.m_vid, c.vid);
    EXPECT_EQ(m_fields.m_pid, c.pid);
    EXPECT_EQ(m_fields.m_serialNumber, c.serial);
    EXPECT_EQ(m_fields.m_fwRevision, c.fwRevision);
    EXPECT_EQ(m_fields.m_productName, c.productName);
    EXPECT_EQ(m_fields.m_isBricked, c.bricked);
    EXPECT_EQ(m_fields.m_isNoDiskDevice, c.noDisk);
    EXPECT_EQ(m_fields.m_bridgeType, c.bridgeType);
    // Counts found lines whatever device they name, so it measures how many devices the scan
    // reported.
    EXPECT_EQ(LinesWith("*** SW_INFO *** found Device_ID:"), c.foundLines) << LogText();
    // An empty logLine skips the check. A non-empty one must match exactly one line, so a message
    // logged twice also fails.
    if (!c.logLine.empty()) {
        EXPECT_EQ(LinesWith(c.logLine), 1u) << LogText();
    }
}

// The last argument names each instance after its case, e.g.
// Scenarios/DriveScanFirst.StateResultIdentityAndLog/OneDrive. In RaidMemberChosenWhereverItSorts
// the bay's disk keeps PAIR-A and the member PAIR-B. Expecting pid 6106, PAIR-B and revision 2011
// shows the member was picked though its key sorts second. In UnpluggedWhileRevisionIsRead the
// product name is already set while the serial stays empty.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, DriveScanFirst,
    ::testing::Values(
        FirstScanCase{"OneDrive", "normal.scn", false, S::AppStDownloadDevTable, 0, 0xF1A0, 0x2001, "ABC123", 1019,
                      "QV Travelkin", false, false, 0, 1,
                      "*** SW_INFO *** found Device_ID:USB\\VID_F1A0&PID_2001\\NA8E00A1B2 VID:F1A0 PID:2001"},
        FirstScanCase{"PartnerProduct", "partner.scn", false, S::AppStDownloadDevTable, 0, 0xF1B0, 0x7003, "PTNR-0001",
                      3001, "Partner Drive", false, false, 0, 1,
                      "*** SW_INFO *** found Device_ID:USB\\VID_F1B0&PID_7003\\PTNR0001 VID:F1B0 PID:7003"},
        FirstScanCase{"RaidMemberChosen", "raid-hub-pair.scn", false, S::AppStDownloadDevTable, 0, 0xF1A0, 0x6101,
                      "RAID0001", 2010, "QV Deskhold Duo", false, false, 0, 1, ""},
        FirstScanCase{"RaidMemberChosenWhereverItSorts", kRaidMemberSortsLast, false, S::AppStDownloadDevTable, 0,
                      0xF1A0, 0x6106, "PAIR-B", 2011, "", false, false, 0, 1, ""},
        // The composite device's interfaces are not counted; its hex serial
        // "5156313233343536" is "QV123456".
        FirstScanCase{"NoDiskDevice", "no-disk.scn", false, S::AppStDownloadDevTable, 0, 0xF1A0, 0x5000, "QV123456", 0,
                      "", false, true, 1, 1,
                      "*** SW_INFO *** found Device_ID:USB\\VID_F1A0&PID_5000\\5156313233343536 VID:F1A0 PID:5000"},
        FirstScanCase{"NoDiskSerialCutToWholeCharacters", kNoDiskWideSerial, false, S::AppStDownloadDevTable, 0, 0xF1A0,
                      0x5000, kWideSerial31, 0, "", false, true, 1, 1, ""},
        FirstScanCase{"TwoDrivesBehindDualHub", "dual-drive-hub.scn", false, S::AppStMultipleDrives, 0, 0xF1A0, 0x2002,
                      "", 0, "", false, false, 0, 2, ""},
        FirstScanCase{"TwoUnitsWithoutDualHub", "two-units-no-hub.scn", false, S::AppStUpdateComplete, 13, 0xF1A0,
                      0x2002, "", 0, "", false, false, 0, 1,
                      "CUpdateController::DriveEnumerationScan - EnumerateQvDrives failed to detect RAID? Multiple "
                      "Drives Detected. VID:F1A0  PID:2002"},
        FirstScanCase{"DualHubWithoutRaidMember", kDualHubWithoutMember, false, S::AppStUpdateComplete, 13, 0xF1A0,
                      0x2002, "", 0, "", false, false, 0, 1,
                      "CUpdateController::DriveEnumerationScan - RAID was detected but related PID not found. "
                      "Multiple Drives Detected. VID:F1A0  PID:2002"},
        FirstScanCase{"BrickedWithoutRecord", "bricked-plx.scn", false, S::AppStUpdateComplete, 5, 0x0928, 0x8000, "",
                      0, "", true, false, 1, 1, ""},
        FirstScanCase{"BrickedWithRecord", "bricked-initio.scn", true, S::AppStDownloadDevTable, 0, 0xF1A0, 0x2001,
                      "INIT0001", 1019, "QV Travelkin", true, false, 2, 1,
                      "*** SW_INFO *** CUpdateController::DriveEnumerationScan - Drive Is Bricked VID:F1A0 PID:2001"},
        FirstScanCase{"MakerDeviceWithoutDisk", kMakerDeviceWithoutDisk, false, S::AppStNoDrive, 0, 0xF1A0, 0x2001, "",
                      0, "", false, false, 0, 1, ""},
        FirstScanCase{"NothingPlugged", kNothingPlugged, false, S::AppStNoDrive, 0, 0, 0, "", 0, "", false, false, 0, 0,
                      ""},
        FirstScanCase{"ForeignBridgeOnly", kForeignDrive, false, S::AppStNoDrive, 0, 0, 0, "", 0, "", false, false, 0,
                      0, ""},
        FirstScanCase{"PartnerProductNotListed", kUnlistedPartnerProduct, false, S::AppStNoDrive, 0, 0, 0, "", 0, "",
                      false, false, 0, 0, ""},
        FirstScanCase{"UnpluggedWhileRevisionIsRead", kUnpluggedDuringFirstScan, false, S::AppStUpdateComplete, 17,
                      0xF1A0, 0x2001, "", 0, "QV Travelkin", false, false, 0, 1,
                      "**** SW_ERROR *** CUpdateController::DriveEnumerationScan - failed with unexpected exception. "
                      "Last Error 0x"}),
    [](const ::testing::TestParamInfo<FirstScanCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- verification scan

struct VerifyCase {
    const char* name;
    std::string scenario;
    bool initioRecord;
    // State the first scan must reach; it is asserted because the verification scan only means
    // something after it.
    S firstState;
    S state;
    uint32_t resultCode;
    // Expected values of DriveVerificationScan's two out-parameters.
    bool verified;
    bool bricked;
    std::string logLine;
};

void PrintTo(const VerifyCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriveScanVerify : public DriveScanFixture, public ::testing::WithParamInterface<VerifyCase> {};

// Runs a first scan, clears the result code, then a verification scan, and checks only what the
// second scan adds.
TEST_P(DriveScanVerify, SameDriveOrResultCode)
{
    const VerifyCase& c = GetParam();
    Start(LoadScenario(c.scenario));
    if (c.initioRecord)
        WriteRecord(kInitioRecord);
    // ASSERT ends the case here, since a wrong first state would make every check below
    // meaningless.
    ASSERT_EQ(m_scanner->DriveEnumerationScan(), c.firstState);
    // Found lines so far, used below to show that the verification scan logs no new ones.
    const size_t foundLines = LinesWith("found Device_ID:");
    // Zeroed so the code checked below comes from the verification scan alone;
    // TwoUnitsWithoutDualHub already had 13 from the first scan.
    m_fields.m_resultCode = 0;

    // Each flag is seeded with the opposite of its expected value, so the checks fail unless the
    // scan writes both.
    bool verified = !c.verified;
    bool bricked = !c.bricked;
    EXPECT_EQ(m_scanner->DriveVerificationScan(verified, bricked), c.state);

    EXPECT_EQ(m_fields.m_resultCode, c.resultCode);
    EXPECT_EQ(verified, c.verified);
    EXPECT_EQ(bricked, c.bricked);
    // The verification scan counts quietly.
    EXPECT_EQ(LinesWith("found Device_ID:"), foundLines);
    if (!c.logLine.empty()) {
        EXPECT_EQ(LinesWith(c.logLine), 1u) << LogText();
    }
    // The mismatch line is required exactly when the case's logLine names a mismatch and forbidden
    // otherwise. So UnpluggedBetweenScans, which also ends in 11, must not log it.
    EXPECT_EQ(LinesWith("Drive Mismatch from Initial Scan"), c.logLine.find("Mismatch") != std::string::npos ? 1u : 0u);
}

// Expected wherever another device with the same ids stands in the first one's place. This
// includes the update case, which shows NextDriveUpdateState re-running the verification scan.
const char* const kMismatch =
    "*** SW_INFO *** CUpdateController::DriveVerificationScan - Drive Mismatch from Initial Scan";

// TwoUnitsWithoutDualHub begins from AppStUpdateComplete, yet the verification scan still runs,
// sets 13 again and logs its own line. SameDriveWithLongSerial keeps 31 of the 40 serial
// characters and still matches.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, DriveScanVerify,
    ::testing::Values(
        VerifyCase{"SameDrive", "normal.scn", false, S::AppStDownloadDevTable, S::Next, 0, true, false, ""},
        VerifyCase{"SamePartnerDrive", "partner.scn", false, S::AppStDownloadDevTable, S::Next, 0, true, false, ""},
        VerifyCase{"SameRaidMember", "raid-hub-pair.scn", false, S::AppStDownloadDevTable, S::Next, 0, true, false, ""},
        VerifyCase{"SameNoDiskDevice", "no-disk.scn", false, S::AppStDownloadDevTable, S::Next, 0, true, false, ""},
        VerifyCase{"SameBrickedDrive", "bricked-initio.scn", true, S::AppStDownloadDevTable, S::Next, 0, true, true,
                   ""},
        // The kept serial is cut to 31 characters; the drive still matches it.
        VerifyCase{"SameDriveWithLongSerial", kLongSerial, false, S::AppStDownloadDevTable, S::Next, 0, true, false,
                   ""},
        VerifyCase{"UnpluggedBetweenScans", "unplugged-between-scans.scn", false, S::AppStDownloadDevTable,
                   S::AppStUpdateComplete, 11, false, false, ""},
        VerifyCase{"ReplacedBySameModel", "replaced-between-scans.scn", false, S::AppStDownloadDevTable,
                   S::AppStUpdateComplete, 11, false, false, kMismatch},
        VerifyCase{"NoDiskDeviceReplaced", kNoDiskReplaced, false, S::AppStDownloadDevTable, S::AppStUpdateComplete, 11,
                   false, false, kMismatch},
        VerifyCase{"TwoDrives", "dual-drive-hub.scn", false, S::AppStMultipleDrives, S::AppStUpdateComplete, 13, false,
                   false, ""},
        VerifyCase{"TwoUnitsWithoutDualHub", "two-units-no-hub.scn", false, S::AppStUpdateComplete,
                   S::AppStUpdateComplete, 13, false, false,
                   "CUpdateController::DriveVerificationScan - EnumerateQvDrives failed to detect RAID? Multiple "
                   "Drives Detected. VID:F1A0  PID:2002"}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------- NextDriveUpdateState

struct UpdateCase {
    const char* name;
    std::string scenario;
    // Given to ProductTraits as the text "TRUE" or "FALSE". For the encrypted scenarios only
    // "TRUE" leads to unmounts, while the plain and RAID drives are dismounted even with "FALSE".
    const char* secureDismountRequired;
    S state;
    uint32_t resultCode;
    // How often the fixture saw services stopped: 0 in exactly the two cases that fail
    // re-verification, 1 in every other.
    int servicesStopped;
    // Mount paths in the order unmounts were requested; compared as a vector, so order counts.
    std::vector<std::string> unmountRequests;
    std::string logLine;
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class DriveScanUpdate : public DriveScanFixture, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(DriveScanUpdate, NextStateVolumesAndServices)
{
    const UpdateCase& c = GetParam();
    // The traits carry the case's dismount flag as text.
    Start(LoadScenario(c.scenario), ProductTraits{c.secureDismountRequired});
    // Every update case starts from a drive the first scan accepted.
    ASSERT_EQ(m_scanner->DriveEnumerationScan(), S::AppStDownloadDevTable);

    EXPECT_EQ(m_scanner->NextDriveUpdateState(), c.state);

    EXPECT_EQ(m_fields.m_resultCode, c.resultCode);
    EXPECT_EQ(m_servicesStopped, c.servicesStopped);
    EXPECT_EQ(m_system->SimVolumes().UnmountRequests(), c.unmountRequests);
    if (!c.logLine.empty()) {
        EXPECT_EQ(LinesWith(c.logLine), 1u) << LogText();
    }
}

// Logged when the drive vanishes during the lock check; both such cases end with result 17 after
// services were stopped.
const char* const kDisconnected = "*** SW_INFO *** CUpdateController::NextDriveUpdateState - Program Exception, "
                                  "error:0x13, assuming drive was disconnected, Exception Assertion!";

// UnpluggedDuringLockCheckAfterDismount shows the order of steps: with "TRUE" the volume is
// unmounted first, then the lock check meets the missing drive and gives 17. Without dismount,
// nothing is unmounted before the same failure.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, DriveScanUpdate,
    ::testing::Values(
        UpdateCase{"PlainDriveDismounted",
                   "normal.scn",
                   "FALSE",
                   S::Next,
                   0,
                   1,
                   {"/media/sim/TRAVELKIN", "/media/sim/TK BACKUP"},
                   ""},
        UpdateCase{"UnlockedWithoutDismount", "encrypted-unlocked.scn", "FALSE", S::Next, 0, 1, {}, ""},
        UpdateCase{"UnlockedDismounted", "encrypted-unlocked.scn", "TRUE", S::Next, 0, 1, {"/media/sim/VAULT"}, ""},
        UpdateCase{
            "LockedGoesToPasswordWithoutDismount", kLockedWithVolume, "FALSE", S::AppStPasswordEntry, 0, 1, {}, ""},
        UpdateCase{
            "LockedDismountedFirst", kLockedWithVolume, "TRUE", S::AppStPasswordEntry, 0, 1, {"/media/sim/VAULT"}, ""},
        UpdateCase{"LockedOut", "encrypted-locked-out.scn", "FALSE", S::AppStDriveLockedOut, 0, 1, {}, ""},
        UpdateCase{"LockedOutAfterDismount", "encrypted-locked-out.scn", "TRUE", S::AppStDriveLockedOut, 0, 1, {}, ""},
        UpdateCase{"BusyVolumeIsDriveInUse",
                   "busy-volume.scn",
                   "FALSE",
                   S::AppStUpdateComplete,
                   14,
                   1,
                   // In use: found before any volume is unmounted, so none is.
                   {},
                   "*** SW_INFO *** CUpdateController::NextDriveUpdateState - Lock Of Volume or Drive Dismount "
                   "Failed, error:0x10, reporting Drive In Use"},
        UpdateCase{
            "UnpluggedBetweenScans", "unplugged-between-scans.scn", "FALSE", S::AppStUpdateComplete, 11, 0, {}, ""},
        UpdateCase{"ReplacedBetweenScans",
                   "replaced-between-scans.scn",
                   "FALSE",
                   S::AppStUpdateComplete,
                   11,
                   0,
                   {},
                   kMismatch},
        UpdateCase{"UnpluggedDuringLockCheck",
                   "unplugged-during-lock-check.scn",
                   "FALSE",
                   S::AppStUpdateComplete,
                   17,
                   1,
                   {},
                   kDisconnected},
        UpdateCase{"UnpluggedDuringLockCheckAfterDismount",
                   "unplugged-during-lock-check.scn",
                   "TRUE",
                   S::AppStUpdateComplete,
                   17,
                   1,
                   {"/media/sim/VAULT"},
                   kDisconnected},
        // Its table entry says encrypted without dismount, but the device has
        // no disk whose lock state could be read.
        UpdateCase{"NoDiskDeviceNotLockChecked", "no-disk.scn", "FALSE", S::Next, 0, 1, {}, ""},
        UpdateCase{"RaidMemberDismounted", "raid-hub-pair.scn", "FALSE", S::Next, 0, 1, {"/media/sim/RAID"}, ""}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- single cases

TEST_F(DriveScanFixture, BusyVolumeStopsBeforeTheLockStateIsRead)
{
    // The drive of kLockedWithVolume again, but its volume is marked busy.
    Start(LoadScenario("title A locked encrypted drive whose volume is in use\n"
                       "device secure vid=F1A0 pid=2003 serial=SEC00006\n"
                       "disk   vault  device=secure product=\"Travelkin Secure\" revision=0107 serial=QV-SEC006 "
                       "lock=locked\n"
                       "volume vault-data disk=vault path=/media/sim/VAULT busy\n"),
          ProductTraits{"TRUE"});
    ASSERT_EQ(m_scanner->DriveEnumerationScan(), S::AppStDownloadDevTable);
    // Empties the disk's command log so the loop below sees only commands sent by
    // NextDriveUpdateState, not the scan's.
    m_system->Tree().Drive("vault")->ClearLog();

    EXPECT_EQ(m_scanner->NextDriveUpdateState(), S::AppStUpdateComplete);

    // Same result as BusyVolumeIsDriveInUse, and the volume stays mounted because the failure
    // comes before any unmount.
    EXPECT_EQ(m_fields.m_resultCode, 14u);
    EXPECT_TRUE(m_system->SimVolumes().IsMounted("vault-data"));
    // The failure message takes opcode 0xC0 as the lock-state read; none may be sent once the
    // dismount has failed.
    for (const platform::SimCommandRecord& command : m_system->Tree().Drive("vault")->Log())
        EXPECT_NE(command.Opcode(), 0xC0) << "the lock state was read after the dismount failed";
}

TEST_F(DriveScanFixture, BrickedDriveIsNeverLockChecked)
{
    Start(LoadScenario("bricked-initio.scn"));
    WriteRecord(kInitioRecord);
    ASSERT_EQ(m_scanner->DriveEnumerationScan(), S::AppStDownloadDevTable);
    // The record names an encrypted product whose volumes need not go, as a
    // later lookup of the record's ids would say.
    m_fields.m_pidData.m_hasEncryption = 1;
    m_fields.m_pidData.m_dismountRequired = 0;

    // Reaching S::Next rather than a password or locked-out state shows the encryption flag was
    // not acted on.
    EXPECT_EQ(m_scanner->NextDriveUpdateState(), S::Next);
    EXPECT_EQ(m_fields.m_resultCode, 0u);
    EXPECT_EQ(m_servicesStopped, 1);
}

// Two first scans on one scanner: the second must clear m_isNoDiskDevice and take the new disk's
// serial, and the update step must then unmount that disk's volume.
TEST_F(DriveScanFixture, EveryFirstScanForgetsTheNoDiskDeviceOfTheLastOne)
{
    // First the no-disk device, then (at the second scan) a drive with a volume.
    Start(LoadScenario("title A no-disk device swapped for a drive between two first scans\n"
                       "device nodisk vid=F1A0 pid=5000 interfaces=2 serial=5156313233343536 leave=2\n"
                       "device tk     vid=F1A0 pid=2001 serial=SWAP0001 arrive=2\n"
                       "disk   d      device=tk serial=QV-SWAP01\n"
                       "volume v      disk=d path=/media/sim/SWAP\n"));
    ASSERT_EQ(m_scanner->DriveEnumerationScan(), S::AppStDownloadDevTable);
    ASSERT_TRUE(m_fields.m_isNoDiskDevice);

    ASSERT_EQ(m_scanner->DriveEnumerationScan(), S::AppStDownloadDevTable);
    EXPECT_FALSE(m_fields.m_isNoDiskDevice);
    // SWAP01 is QV-SWAP01 without its prefix, so the second scan read the new disk rather than
    // keeping the hex serial.
    EXPECT_EQ(m_fields.m_serialNumber, "SWAP01");

    EXPECT_EQ(m_scanner->NextDriveUpdateState(), S::Next);
    EXPECT_FALSE(m_system->SimVolumes().IsMounted("v"));
}

TEST_F(DriveScanFixture, UnexpectedExceptionWhileMakingReadyMeansDisconnected)
{
    Start(LoadScenario("normal.scn"));
    // Replaces the fixture's scanner with one whose last argument throws. The first scan still
    // reaches AppStDownloadDevTable with it in place, while NextDriveUpdateState turns the
    // exception into result 17.
    m_scanner = std::make_unique<DriveScanner>(
        m_fields, *m_system, [this] { return m_table.get(); }, m_dir / "pidtable.plain", *m_store,
        [] { throw std::runtime_error("service manager gone"); });
    ASSERT_EQ(m_scanner->DriveEnumerationScan(), S::AppStDownloadDevTable);

    EXPECT_EQ(m_scanner->NextDriveUpdateState(), S::AppStUpdateComplete);
    EXPECT_EQ(m_fields.m_resultCode, 17u);
    // The line is matched in two parts because the error value between them is not fixed here.
    EXPECT_EQ(LinesWith("*** SW_INFO *** CUpdateController::NextDriveUpdateState - Unexpected Exception, error:0x"),
              1u);
    EXPECT_EQ(LinesWith(", assuming drive was disconnected"), 1u);
}

TEST_F(DriveScanFixture, WithoutDriveManagerEveryScanEndsInResult17)
{
    Start(LoadScenario("normal.scn"));
    // Deleting the drive manager after Start sends both scans down their exception path. Each logs
    // its "failed with unexpected exception" line and sets 17.
    DriveMgr::DeleteInstance();

    EXPECT_EQ(m_scanner->DriveEnumerationScan(), S::AppStUpdateComplete);
    EXPECT_EQ(m_fields.m_resultCode, 17u);
    // Cleared so the second 17 is shown to come from the verification scan.
    m_fields.m_resultCode = 0;
    bool verified = true;
    bool bricked = true;
    EXPECT_EQ(m_scanner->DriveVerificationScan(verified, bricked), S::AppStUpdateComplete);
    EXPECT_EQ(m_fields.m_resultCode, 17u);
    EXPECT_FALSE(verified);
    EXPECT_EQ(LinesWith("**** SW_ERROR *** CUpdateController::DriveVerificationScan - failed with unexpected "
                        "exception. Last Error 0x"),
              1u);
}

// A device tree the system refuses to list.
class UnreadableTree : public platform::DeviceTree {
public:
    // Fails the way a refused listing would: an empty result, errno set to EACCES and false.
    bool EnumerateDevices(std::vector<platform::DeviceNode>& devices) override
    {
        devices.clear();
        // The scan puts errno into its log line; EACCES is 13 on Linux, the 0xD the test below
        // expects.
        errno = EACCES;
        return false;
    }
    // No disks and no node lookups either, so no later search through this tree can succeed.
    std::vector<platform::DeviceNode> PresentDisks() override { return {}; }
    std::optional<platform::DeviceNode> FindNode(const std::string&) override { return std::nullopt; }
    bool SetDeviceEnabled(const std::string&, bool) override { return false; }
};

// Passes every service through to the wrapped backend except Devices(). Only device listing fails,
// while volumes, transport, clock, services and power behave as the scenario says.
class UnreadableTreeBackend : public platform::PlatformBackend {
public:
    // Holds a reference, so the wrapped backend must outlive this wrapper.
    explicit UnreadableTreeBackend(platform::PlatformBackend& rest) : m_rest(rest) {}
    platform::DeviceTree& Devices() override { return m_tree; }
    platform::VolumeManager& Volumes() override { return m_rest.Volumes(); }
    platform::ScsiTransport& Transport() override { return m_rest.Transport(); }
    platform::BlockDevices& Blocks() override { return m_rest.Blocks(); }
    platform::Clock& Time() override { return m_rest.Time(); }
    platform::ServiceManager& Services() override { return m_rest.Services(); }
    platform::PowerManager& Power() override { return m_rest.Power(); }

private:
    platform::PlatformBackend& m_rest;
    UnreadableTree m_tree;
};

class DriveScanUnreadableTree : public DriveScanFixture {
protected:
    // Hands the scanner the wrapper instead of m_system, which must already be set when this runs.
    platform::PlatformBackend& ScannedBackend() override
    {
        // Each call builds a new wrapper and destroys the one before it.
        m_unreadable = std::make_unique<UnreadableTreeBackend>(*m_system);
        return *m_unreadable;
    }
    // Owns the wrapper so it lives as long as the fixture.
    std::unique_ptr<UnreadableTreeBackend> m_unreadable;
};

// The same listing failure hits the first scan and NextDriveUpdateState. The latter logs the
// verification scan's line and never stops services, because verification fails first.
TEST_F(DriveScanUnreadableTree, DeviceSetUnavailableIsResult17WithTheSystemError)
{
    Start(LoadScenario("normal.scn"));

    EXPECT_EQ(m_scanner->DriveEnumerationScan(), S::AppStUpdateComplete);
    EXPECT_EQ(m_fields.m_resultCode, 17u);
    EXPECT_TRUE(HasLine("**** SW_ERROR *** CUpdateController::DriveEnumerationScan - call to SetupDiGetClassDevs "
                        "failed with error 0xD"))
        << LogText();

    // Zeroed so the 17 below is NextDriveUpdateState's own.
    m_fields.m_resultCode = 0;
    EXPECT_EQ(m_scanner->NextDriveUpdateState(), S::AppStUpdateComplete);
    EXPECT_EQ(m_fields.m_resultCode, 17u);
    EXPECT_EQ(m_servicesStopped, 0);
    EXPECT_TRUE(HasLine("**** SW_ERROR *** CUpdateController::DriveVerificationScan - call to SetupDiGetClassDevs "
                        "failed with error 0xD"))
        << LogText();
}

} // namespace
