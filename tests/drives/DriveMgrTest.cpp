// The drive manager over simulated systems: the singleton's rules, which
// disks it files under which keys, and the current drive's queries for every
// example scenario.
#include "DriveSimSupport.h"
#include "framework/ProgramException.h"

#include <map>

using namespace testing_support;

namespace {

// Inherits the fixture whose TearDown deletes the manager, so a test that stops at a failed ASSERT
// leaves no instance behind for the next test's CreateInstance.
class DriveMgrTest : public DriveMgrFixture {};

} // namespace

TEST_F(DriveMgrTest, SingletonIsCreatedOnceAndUsedOnlyInBetween)
{
    EXPECT_FALSE(DriveMgr::Exists());
    // ThrownText gives an empty string when nothing is thrown, so a call that wrongly succeeds
    // fails this comparison instead of passing silently.
    EXPECT_EQ(ThrownText([] { DriveMgr::Instance(); }), "DriveMgr::Instance:CreateInstance must be called first.");
    EXPECT_EQ(ThrownText([] { DriveMgr::Refresh(); }), "DriveMgr::Refresh:CreateInstance must be called first.");

    auto backend = LoadScenario("normal.scn");
    Create(*backend);
    EXPECT_TRUE(DriveMgr::Exists());
    // A second CreateInstance while one exists throws rather than replacing the instance, and the
    // instance stays usable: its prefixes are still readable just after.
    EXPECT_EQ(ThrownText([&] { DriveMgr::CreateInstance(kMakerPrefixes, *backend); }),
              "DriveMgr::CreateInstance:DriveMgr already called.");
    EXPECT_EQ(DriveMgr::Instance().IdPrefixes(), kMakerPrefixes);

    DriveMgr::DeleteInstance();
    EXPECT_FALSE(DriveMgr::Exists());
    EXPECT_EQ(ThrownText([] { DriveMgr::Instance(); }), "DriveMgr::Instance:CreateInstance must be called first.");
    // After a delete it can be made again (the next test, or the next run).
    Create(*backend);
    // Keys() seeds its vector with "stale", so getting exactly {"ABC123"} shows GetDriveKeys
    // replaces the vector's contents rather than appending to them.
    EXPECT_EQ(Keys(), std::vector<std::string>{"ABC123"});
}

// What the scans of each example scenario find, and what the current
// drive's queries give.
TEST_F(DriveMgrTest, EveryScenarioThroughTheCurrentDriveQueries)
{
    // One row per scenario file: the keys the scan files, each key's product id, and the answers
    // of the current-drive queries; locked and lockedOut default to false.
    struct Case {
        const char* file;
        std::vector<std::string> keys;
        std::map<std::string, uint32_t> productIds; // per key
        std::string current;                        // the key the queries run on; none when empty
        std::string serialKey;
        std::string revision;
        bool locked = false;
        bool lockedOut = false;
        std::vector<std::string> volumes;
    };
    // clang-format off
    const Case cases[] = {
        {"normal.scn", {"ABC123"}, {{"ABC123", 0x2001}}, "ABC123", "ABC123", "1.019", false, false,
         {"/media/sim/TRAVELKIN", "/media/sim/TK BACKUP"}},
        {"bricked-plx.scn", {}, {}, "", "", "", false, false, {}},
        {"bricked-initio.scn", {}, {}, "", "", "", false, false, {}},
        {"no-disk.scn", {}, {}, "", "", "", false, false, {}},
        {"raid-hub-pair.scn", {"RAID0001", "RAID0002"}, {{"RAID0001", 0x6101}, {"RAID0002", 0x0001}}, "RAID0001",
         "RAID0001", "2.010", false, false, {"/media/sim/RAID"}},
        {"dual-drive-hub.scn", {"LEFT01", "RIGHT1"}, {{"LEFT01", 0x2002}, {"RIGHT1", 0x2002}}, "RIGHT1", "RIGHT1", "2.010",
         false, false, {}},
        {"two-units-no-hub.scn", {"TWIN01-0", "TWIN01-1"}, {{"TWIN01-0", 0x2002}, {"TWIN01-1", 0x2002}}, "TWIN01-1",
         "TWIN01", "2.010", false, false, {}},
        {"encrypted-unlocked.scn", {"SEC001"}, {{"SEC001", 0x2003}}, "SEC001", "SEC001", "0.107", false, false,
         {"/media/sim/VAULT"}},
        {"encrypted-locked.scn", {"SEC002"}, {{"SEC002", 0x2003}}, "SEC002", "SEC002", "0.107", true, false, {}},
        {"encrypted-locked-out.scn", {"SEC003"}, {{"SEC003", 0x2003}}, "SEC003", "SEC003", "0.107", true, true, {}},
        {"partner.scn", {"PTNR-0001"}, {{"PTNR-0001", 0x7003}}, "PTNR-0001", "PTNR-0001", "3.001", false, false,
         {"/media/sim/PARTNER"}},
        {"busy-volume.scn", {"BUSY01"}, {{"BUSY01", 0x2001}}, "BUSY01", "BUSY01", "1.019", false, false,
         {"/media/sim/FREE", "/media/sim/BUSY"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto backend = LoadScenario(c.file);
        ASSERT_NE(backend, nullptr);
        DriveMgr& manager = Create(*backend);
        // The empty key lists of the bricked and no-disk scenarios also prove the "stale" seed was
        // cleared, not merely left alone.
        EXPECT_EQ(Keys(), c.keys);
        for (const auto& [key, productId] : c.productIds)
            EXPECT_EQ(manager.GetDrive(key).GetProductId(), productId) << key;
        // Scenarios with no disk skip the queries, since there is no key to make current.
        if (!c.current.empty()) {
            manager.SetCurrentDrive(c.current);
            // In two-units-no-hub the current key is "TWIN01-1" but the serial key is "TWIN01", so
            // the unit suffix appears only in the map key.
            EXPECT_EQ(manager.CurrentSerialKey(), c.serialKey) << "the serial key carries no unit suffix";
            EXPECT_EQ(manager.CurrentFirmwareRevision(), c.revision);
            EXPECT_EQ(manager.IsDriveLocked(), c.locked);
            EXPECT_EQ(manager.IsDriveLockedOut(), c.lockedOut);
            EXPECT_EQ(manager.CurrentVolumeLetters(), c.volumes);
        }
        // Every operation closed the disk it opened.
        for (const std::string& disk : backend->Tree().DiskNames())
            EXPECT_EQ(backend->Tree().Drive(disk)->OpenHandles(), 0) << disk;
        // Deleted at the end of each row so the next row's CreateInstance does not throw "already
        // called".
        DriveMgr::DeleteInstance();
    }
}

TEST_F(DriveMgrTest, PrefixesSelectTheDisks)
{
    // Disk a1 is filed only under prefixes matching its Travelkin product; b1 names another
    // vendor; b2 is a CD unit on lun 1 and must never be filed, even under the empty prefix.
    auto backend = ParseScenario("device a vid=F1A0 pid=2001 serial=A\n"
                                 "disk   a1 device=a product=Travelkin serial=QV-A1\n"
                                 "device b vid=1234 pid=0001 serial=B\n"
                                 "disk   b1 device=b vendor=OTHER product=Disk serial=B1\n"
                                 "disk   b2 device=b lun=1 cdrom product=Travelkin serial=QV-B2\n");
    const struct {
        std::vector<std::string> prefixes;
        std::vector<std::string> keys;
    } cases[] = {
        {{}, {}},
        {{"USBSTOR\\DISK&VEN_NOBODY"}, {}},
        {{"USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN"}, {"A1"}},
        // Every disk, but never the CD unit.
        {{""}, {"A1", "B1"}},
        // Case matters, as in the tables.
        {{"usbstor\\disk&ven_qv"}, {}},
        // Two prefixes that both match file the disk once.
        {{"USBSTOR\\DISK&VEN_QV", "USBSTOR\\DISK"}, {"A1", "B1"}},
        {{"USB\\VID_F1A0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.prefixes));
        // Each row builds a fresh manager over the same simulated system, so only the prefix list
        // differs between rows.
        Create(*backend, c.prefixes);
        EXPECT_EQ(Keys(), c.keys);
        DriveMgr::DeleteInstance();
    }
}

TEST_F(DriveMgrTest, KeysFromSerialAndUnit)
{
    const struct {
        std::string serial;
        std::string unitSettings;
        std::string key;
    } cases[] = {
        {"QV-ABC123", "", "ABC123"},
        {"  QV-ABC123\t ", "", "ABC123"}, // trimmed before the prefix goes
        {"QV-QV-X", "", "X"},             // every occurrence
        {"AQV-B", "", "AB"},
        {"qv-abc", "", "qv-abc"},
        {"QV- ABC", "", " ABC"},
        {std::string("ABC\0\0\0", 6), "", "ABC"}, // NUL padding ends the text
        {"", "", ""},
        {"QV-M1", "units=2 unit=1", "M1-1"},
        {"QV-M1", "units=3 unit=0", "M1-0"},
        {"QV-M1", "units=1 unit=1", "M1"},  // one unit: no suffix
        {"QV-M1", "no-unit-queries", "M1"}, // bridges without the vendor queries
        {"QV-M1", "units=2 unit=200", "M1-200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial + " " + c.unitSettings);
        // One disk on one device; the unit settings, when given, go on the disk line, so each row
        // varies only the serial and the unit count and index.
        auto backend = ParseScenario("device d vid=F1A0 pid=2001\ndisk x device=d " + c.unitSettings + "\n");
        // The serial is set on the simulated state after parsing, so leading spaces, tabs and NUL
        // bytes reach the drive exactly as written in the row.
        backend->Tree().Drive("x")->Modify([&](platform::SimDriveState& s) { s.serialNumber = c.serial; });
        DriveMgr& manager = Create(*backend);
        EXPECT_EQ(Keys(), std::vector<std::string>{c.key});
        // Looking the drive up by its key returns a drive that reports that same key, so the map
        // key and the drive's own key agree.
        EXPECT_EQ(manager.GetDrive(c.key).Key(), c.key);
        DriveMgr::DeleteInstance();
    }
}

// Both disks fail their first INQUIRY, one with sense data and one with an I/O error; neither
// failure stops the scan or drops the disk.
TEST_F(DriveMgrTest, FailedSerialReadFilesTheDriveUnderItsUnitSuffix)
{
    // The serial page is the first INQUIRY a scan sends.
    auto backend = ParseScenario("device d vid=F1A0 pid=2001\n"
                                 "disk x device=d units=2 unit=1\n"
                                 "fault x kind=sense opcode=12 key=5 asc=24\n"
                                 "device e vid=F1A0 pid=2001\n"
                                 "disk y device=e\n"
                                 "fault y kind=io opcode=12\n");
    Create(*backend);
    // With no serial read, the key is an empty serial plus the unit suffix: disk x (units=2,
    // unit=1) gives "-1", disk y with one unit gives "".
    EXPECT_EQ(Keys(), (std::vector<std::string>{"", "-1"}));
}

TEST_F(DriveMgrTest, SameKeyKeepsTheDiskScannedLater)
{
    // "QV-SAME" loses its prefix and becomes "SAME", colliding with the second disk's plain
    // "SAME".
    auto backend = ParseScenario("device a vid=F1A0 pid=2001 serial=A\n"
                                 "disk first device=a serial=QV-SAME\n"
                                 "device b vid=F1A0 pid=2001 serial=B\n"
                                 "disk second device=b serial=SAME\n");
    DriveMgr& manager = Create(*backend);
    EXPECT_EQ(Keys(), std::vector<std::string>{"SAME"});
    // The entry under the shared key holds the disk scanned second, checked by its device path.
    EXPECT_EQ(manager.GetDrive("SAME").DevicePath(), backend->Tree().DevicePathOf("second"));
}

TEST_F(DriveMgrTest, RefreshRescansAndKeepsTheCurrentKey)
{
    auto backend = LoadScenario("replaced-between-scans.scn");
    DriveMgr& manager = Create(*backend);
    EXPECT_EQ(Keys(), std::vector<std::string>{"FIRST1"});
    manager.SetCurrentDrive("FIRST1");

    std::vector<platform::DeviceNode> nodes;
    // These direct enumerations advance the scenario's scan count, so the scan Refresh makes sees
    // the replaced drive.
    ASSERT_TRUE(backend->Devices().EnumerateDevices(nodes)); // scan 1
    ASSERT_TRUE(backend->Devices().EnumerateDevices(nodes)); // scan 2: the drive was replaced
    DriveMgr::Refresh();
    EXPECT_EQ(Keys(), std::vector<std::string>{"SECND2"});
    // Refresh rescans but leaves the current key as it was, even though that key no longer names a
    // drive.
    EXPECT_EQ(manager.CurrentKey(), "FIRST1");
    // The current key no longer names a drive: every query says so.
    const std::string missing = "Exception Assertion!\nFile = DriveMgr\nLine = ";
    EXPECT_TRUE(StartsWith(ThrownText([&] { (void)manager.CurrentSerialKey(); }), missing));
    EXPECT_TRUE(StartsWith(ThrownText([&] { (void)manager.CurrentFirmwareRevision(); }), missing));
    EXPECT_TRUE(StartsWith(ThrownText([&] { (void)manager.IsDriveLocked(); }), missing));
    EXPECT_TRUE(StartsWith(ThrownText([&] { (void)manager.CurrentVolumeLetters(); }), missing));
    // Asking for an unknown key throws the same DriveMgr assertion as the current-drive queries.
    EXPECT_TRUE(StartsWith(ThrownText([&] { manager.GetDrive("nobody"); }), missing));

    // Choosing a key that exists after the rescan makes the queries work again.
    manager.SetCurrentDrive("SECND2");
    EXPECT_EQ(manager.CurrentSerialKey(), "SECND2");
}

TEST_F(DriveMgrTest, DriveUnpluggedAfterTheScan)
{
    auto backend = LoadScenario("normal.scn");
    DriveMgr& manager = Create(*backend);
    manager.SetCurrentDrive("ABC123");
    // The disk leaves the simulated tree, but the manager keeps its entry because nothing has
    // rescanned.
    backend->Tree().Unplug("travelkin");

    // The map still holds the drive until the next Refresh; asking it shows
    // the drive gone.
    EXPECT_EQ(manager.CurrentSerialKey(), "");
    EXPECT_TRUE(manager.CurrentVolumeLetters().empty());
    EXPECT_EQ(manager.GetDrive("ABC123").GetParentDeviceId(), "");
    EXPECT_EQ(manager.GetDrive("ABC123").GetProductId(), 0u);
    const std::string text = ThrownText([&] { (void)manager.CurrentFirmwareRevision(); });
    EXPECT_TRUE(StartsWith(text, "Exception Assertion!\nFile = CorvidDrive\nLine = ")) << text;
    EXPECT_TRUE(log.Contains("CorvidDrive::ReadQvInquiryData create file error - DevPath: sim:tk, error: 2"));
    EXPECT_TRUE(
        StartsWith(ThrownText([&] { (void)manager.IsDriveLocked(); }), "Exception Assertion!\nFile = CorvidDrive"));

    // Only the next Refresh drops the unplugged drive from the map.
    DriveMgr::Refresh();
    EXPECT_TRUE(Keys().empty());
}

TEST_F(DriveMgrTest, DriveUnpluggedWhileItsLockStateIsRead)
{
    // The scenario's drive goes away during its second lock-state read, as a
    // drive pulled out while the update is being prepared.
    auto backend = LoadScenario("unplugged-during-lock-check.scn");
    DriveMgr& manager = Create(*backend);
    manager.SetCurrentDrive("SEC004");
    // The first lock-state read succeeds; the drive disappears during the second, which
    // IsDriveLockedOut triggers.
    EXPECT_TRUE(manager.IsDriveLocked());
    EXPECT_TRUE(StartsWith(ThrownText([&] { (void)manager.IsDriveLockedOut(); }),
                           "Exception Assertion!\nFile = CorvidDrive\nLine = "));
    EXPECT_TRUE(backend->Devices().PresentDisks().empty());
    EXPECT_TRUE(manager.CurrentVolumeLetters().empty());
    // Even after that call threw, the drive was left with no open handle.
    EXPECT_EQ(backend->Tree().Drive("vault")->OpenHandles(), 0);
}

TEST_F(DriveMgrTest, LockAndDismountTheCurrentVolumes)
{
    auto backend = LoadScenario("busy-volume.scn");
    DriveMgr& manager = Create(*backend);
    manager.SetCurrentDrive("BUSY01");
    // errno is cleared first so the EBUSY checked below can only come from this call.
    errno = 0;
    EXPECT_FALSE(manager.LockAndDismountVolumes(manager.CurrentVolumeLetters()));
    EXPECT_EQ(errno, EBUSY);
    // The drive is in use: the free volume stays mounted with the busy one.
    EXPECT_EQ(manager.CurrentVolumeLetters(), (std::vector<std::string>{"/media/sim/FREE", "/media/sim/BUSY"}));

    // Once the busy volume is freed, the same request takes both volumes down.
    backend->SimVolumes().SetBusy("tk-busy", false);
    EXPECT_TRUE(manager.LockAndDismountVolumes(manager.CurrentVolumeLetters()));
    EXPECT_TRUE(manager.CurrentVolumeLetters().empty());
    // An empty volume list counts as success.
    EXPECT_TRUE(manager.LockAndDismountVolumes(manager.CurrentVolumeLetters())) << "no volume: nothing in the way";
}
