// One drive's operations against a simulated drive: what each reads, how it
// fails, and that each closes what it opened.
#include "drives/CorvidDrive.h"
#include "DriveSimSupport.h"
#include "drives/DeviceInterfaces.h"
#include "framework/ProgramException.h"

#include <cerrno>

using namespace testing_support;
using platform::SimDriveState;
using platform::SimFault;
using platform::SimFaultKind;

namespace {

// One simulated drive and a CorvidDrive on it, made the way a scan makes it.
class CorvidDriveTest : public ::testing::Test {
protected:
    // Builds a scenario with one device and one disk; extraLines follow the disk line, and the
    // drive is made from the only present disk.
    void Use(const std::string& diskSettings, const std::string& extraLines = "")
    {
        backend =
            ParseScenario("device d vid=F1A0 pid=2001 serial=S1\ndisk x device=d " + diskSettings + "\n" + extraLines);
        ASSERT_NE(backend, nullptr);
        const std::vector<platform::DeviceNode> disks = backend->Devices().PresentDisks();
        ASSERT_EQ(disks.size(), 1u);
        drive = std::make_unique<CorvidDrive>(*backend, disks[0].instanceId, disks[0].devicePath, disks[0].handle);
    }
    void Modify(const std::function<void(SimDriveState&)>& change) { backend->Tree().Drive("x")->Modify(change); }
    // Adds one fault to the drive's fault list through Modify.
    void AddFault(const SimFault& fault)
    {
        Modify([&](SimDriveState& s) { s.faults.push_back(fault); });
    }
    // Handles to disk x that are still open; tests expect 0 after every call, whether it succeeded
    // or threw.
    int OpenHandles() const { return backend->Tree().Drive("x")->OpenHandles(); }

    ScopedLog log;
    std::unique_ptr<platform::SimBackend> backend;
    std::unique_ptr<CorvidDrive> drive;
};

// What a failed CorvidDrive assertion throws begins with this; only the prefix is compared because
// a line number follows.
const std::string kCorvidAssertion = "Exception Assertion!\nFile = CorvidDrive\nLine = ";

} // namespace

// The revision is shown as its first character, a dot and the next three characters: "2A03" gives
// "2.A03", and the one-character "1" is padded with three spaces.
TEST_F(CorvidDriveTest, FirmwareRevisionFromTheInquiryData)
{
    const struct {
        std::string revision;
        std::string text;
    } cases[] = {{"1019", "1.019"}, {"0107", "0.107"}, {"2A03", "2.A03"}, {"1", "1.   "}};
    for (const auto& c : cases) {
        Use("revision=" + c.revision);
        EXPECT_EQ(drive->GetFirmwareRevision(), c.text);
        EXPECT_EQ(OpenHandles(), 0);
    }
}

// Each fault on INQUIRY (0x12) throws the assertion text without logging an open error and leaves
// no handle open. The 32-byte short reply ends just before the revision field, which starts at
// byte 32 of standard inquiry data.
TEST_F(CorvidDriveTest, FirmwareRevisionFailuresThrow)
{
    const struct {
        const char* what;
        SimFault fault;
        bool logsOpenError;
    } cases[] = {
        {"the pass-through call fails", SimFault::Of(SimFaultKind::IoError, 0x12), false},
        {"the adapter times out", SimFault::Of(SimFaultKind::TimeOut, 0x12), false},
        {"the drive refuses the inquiry", SimFault::SenseError(5, 0x24, 0, 0x12), false},
        {"the reply stops before the revision", SimFault::ShortReplyOf(32, 0x12), false},
        {"the drive is pulled out during it", SimFault::Of(SimFaultKind::Removal, 0x12), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Use("");
        AddFault(c.fault);
        EXPECT_TRUE(StartsWith(ThrownText([&] { (void)drive->GetFirmwareRevision(); }), kCorvidAssertion));
        EXPECT_FALSE(log.Contains("create file error"));
        EXPECT_EQ(OpenHandles(), 0);
    }

    // A disk that cannot be opened is logged with its path and error first.
    Use("");
    backend->Tree().Unplug("d");
    EXPECT_TRUE(StartsWith(ThrownText([&] { (void)drive->GetFirmwareRevision(); }), kCorvidAssertion));
    EXPECT_TRUE(log.Contains("CorvidDrive::ReadQvInquiryData create file error - DevPath: sim:x, error: 2"));
    EXPECT_EQ(errno, ENOENT);
}

// Each lock setting maps to its DriveSecurityState; a disk with no lock setting gives Unknown.
TEST_F(CorvidDriveTest, SecurityStateFromTheEncryptionStatus)
{
    const struct {
        const char* settings;
        DriveSecurityState state;
    } cases[] = {
        {"lock=nolock", DriveSecurityState::NoLock},
        {"lock=locked", DriveSecurityState::Locked},
        {"lock=unlocked", DriveSecurityState::Unlocked},
        {"lock=lockedout", DriveSecurityState::LockedOut},
        {"lock=lockedout-alt", DriveSecurityState::LockedOutAlt},
        {"lock=unknown", DriveSecurityState::Unknown},
        // Without encryption the drive refuses the command: no lock.
        {"", DriveSecurityState::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Use(c.settings);
        EXPECT_EQ(drive->GetSecurityState(), c.state);
        EXPECT_EQ(OpenHandles(), 0);
    }

    // Unlocked by its owner elsewhere while the updater waits.
    Use("lock=locked unlock-after=2");
    EXPECT_EQ(drive->GetSecurityState(), DriveSecurityState::Locked);
    EXPECT_EQ(drive->GetSecurityState(), DriveSecurityState::Locked);
    EXPECT_EQ(drive->GetSecurityState(), DriveSecurityState::Unlocked);

    // Byte 3 says locked out, but without the signature nothing counts.
    Use("lock=lockedout");
    // Byte 0 of the 0xC0 reply is set to 0x00, so a locked-out byte 3 still yields Unknown.
    AddFault(SimFault::WrongByte(0, 0x00, 0xC0));
    EXPECT_EQ(drive->GetSecurityState(), DriveSecurityState::Unknown);

    // An I/O error or a removal during the status command throws the assertion instead of
    // returning a state.
    for (const SimFault& fault :
         {SimFault::Of(SimFaultKind::IoError, 0xC0), SimFault::Of(SimFaultKind::Removal, 0xC0)}) {
        Use("lock=locked");
        AddFault(fault);
        EXPECT_TRUE(StartsWith(ThrownText([&] { (void)drive->GetSecurityState(); }), kCorvidAssertion));
    }
}

// Locked and both locked-out states count as locked; only the two locked-out states count as
// locked out.
TEST(DriveSecurityState, LockedAndLockedOut)
{
    const struct {
        DriveSecurityState state;
        bool locked;
        bool lockedOut;
    } cases[] = {
        {DriveSecurityState::Unknown, false, false}, {DriveSecurityState::NoLock, false, false},
        {DriveSecurityState::Locked, true, false},   {DriveSecurityState::Unlocked, false, false},
        {DriveSecurityState::LockedOut, true, true}, {DriveSecurityState::LockedOutAlt, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLockedState(c.state), c.locked) << static_cast<int>(c.state);
        EXPECT_EQ(IsLockedOutState(c.state), c.lockedOut) << static_cast<int>(c.state);
    }
    // Byte 0 must be the signature, whatever byte 3 holds.
    const uint8_t lockedOut[4] = {0x45, 0, 0, 0x06};
    const uint8_t noSignature[4] = {0x00, 0, 0, 0x06};
    const uint8_t shortReply[3] = {0x45, 0, 0};
    EXPECT_EQ(DriveSecurityStateFromReply(lockedOut), DriveSecurityState::LockedOut);
    EXPECT_EQ(DriveSecurityStateFromReply(noSignature), DriveSecurityState::Unknown);
    // A three-byte reply has no byte 3 and gives Unknown even with the signature.
    EXPECT_EQ(DriveSecurityStateFromReply(shortReply), DriveSecurityState::Unknown);
}

// A disk that fits the 10-byte reply takes one logged command. 35156656128 blocks needs READ
// CAPACITY (16); when that fails, the 10-byte answer's last block 0xFFFFFFFF plus one gives
// 0x100000000.
TEST_F(CorvidDriveTest, Capacity)
{
    uint64_t blocks = 0;
    uint32_t blockSize = 0;
    Use("blocks=1953525168 blocksize=512");
    drive->ReadCapacity(blocks, blockSize);
    EXPECT_EQ(blocks, 1953525168u);
    EXPECT_EQ(blockSize, 512u);
    EXPECT_EQ(backend->Tree().Drive("x")->Log().size(), 1u) << "a small disk needs no READ CAPACITY (16)";

    // Too big for the 10-byte reply.
    Use("blocks=35156656128 blocksize=512");
    drive->ReadCapacity(blocks, blockSize);
    EXPECT_EQ(blocks, 35156656128u);
    // ... and when the 16-byte read fails, the 10-byte answer is all there is.
    AddFault(SimFault::SenseError(5, 0x20, 0, 0x9E));
    drive->ReadCapacity(blocks, blockSize);
    EXPECT_EQ(blocks, 0x100000000u);
    EXPECT_EQ(OpenHandles(), 0);

    // Not ready with sense 2/0x3A, an I/O error, or a 4-byte reply to the 8-byte READ CAPACITY
    // (10) data each throw the assertion, as does an unplugged disk.
    for (const SimFault& fault : {SimFault::SenseError(2, 0x3A, 0, 0x25), SimFault::Of(SimFaultKind::IoError, 0x25),
                                  SimFault::ShortReplyOf(4, 0x25)}) {
        Use("");
        AddFault(fault);
        EXPECT_TRUE(StartsWith(ThrownText([&] { drive->ReadCapacity(blocks, blockSize); }), kCorvidAssertion));
    }
    Use("");
    backend->Tree().Unplug("d");
    EXPECT_TRUE(StartsWith(ThrownText([&] { drive->ReadCapacity(blocks, blockSize); }), kCorvidAssertion));
}

TEST_F(CorvidDriveTest, SerialAndUnitQueriesFailQuietly)
{
    // The serial key is "Z9" from "QV-Z9", and unit 1 of 2 gives the suffix "-1".
    Use("units=2 unit=1 serial=QV-Z9");
    EXPECT_EQ(drive->GetSerialKey(), "Z9");
    EXPECT_EQ(drive->GetUnitSuffix(), "-1");
    // The unit index query's reply fails its checks.
    AddFault(SimFault::WrongByte(3, 0x00, 0xA0));
    EXPECT_EQ(drive->GetUnitSuffix(), "");
    backend->Tree().Unplug("d");
    EXPECT_EQ(drive->GetSerialKey(), "");
    EXPECT_EQ(drive->GetUnitSuffix(), "");
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(CorvidDriveTest, ParentIdOnlyForStorageDisks)
{
    Use("");
    // A USBSTOR disk's parent is its USB device id, and the product id is the hex after "PID_".
    EXPECT_EQ(drive->GetParentDeviceId(), "USB\\VID_F1A0&PID_2001\\S1");
    EXPECT_EQ(drive->GetProductId(), 0x2001u);
    // IDE disks, USBSTOR CD-ROMs and SBP2 ids without "QV&" get no parent and product id 0;
    // "SBP2\\QV&DESKHOLD" still resolves to the USB device.
    for (const char* otherKind : {"IDE\\DISKQV_TRAVELKIN", "USBSTOR\\CDROM&VEN_QV", "SBP2\\OTHER"}) {
        CorvidDrive other(*backend, otherKind, drive->DevicePath(), drive->DevNode());
        EXPECT_EQ(other.GetParentDeviceId(), "") << otherKind;
        EXPECT_EQ(other.GetProductId(), 0u) << otherKind;
    }
    CorvidDrive firewire(*backend, "SBP2\\QV&DESKHOLD", drive->DevicePath(), drive->DevNode());
    EXPECT_EQ(firewire.GetParentDeviceId(), "USB\\VID_F1A0&PID_2001\\S1");

    // A composite device's disk hangs from an interface.
    backend = ParseScenario("device c vid=F1A0 pid=2003 serial=C1 interfaces=2\ndisk y device=c\n");
    const platform::DeviceNode disk = backend->Devices().PresentDisks().at(0);
    CorvidDrive composite(*backend, disk.instanceId, disk.devicePath, disk.handle);
    EXPECT_EQ(composite.GetParentDeviceId().rfind("USB\\VID_F1A0&PID_2003&MI_00\\", 0), 0u);
    EXPECT_EQ(composite.GetProductId(), 0x2003u);
}

// The product id is the hex text after "PID_", or otherwise after the last underscore, up to the
// next backslash or "&". With no backslash, no digits, non-hex digits or a sign the result is 0.
TEST(ProductIdFromDeviceId, Table)
{
    const struct {
        const char* id;
        uint32_t productId;
    } cases[] = {
        {"USB\\VID_ABCD&PID_1234\\0001", 0x1234},
        {"USB\\VID_ABCD&PID_1234", 0}, // no "\" after it
        {"USB\\VID_ABCD&PID_1234&MI_00\\6&1&0&0000", 0x1234},
        {"SBP2\\QV&DESKHOLD_0A1B\\1", 0x0A1B},
        {"SBP2\\QV&TRAVELKIN_42\\1", 0x42},
        {"SBP2\\QV&TRAVELKIN_42&PID_77\\1", 0x77}, // "PID_" is looked for first
        {"USB\\VID_ABCD&PID_\\1", 0},
        {"USB\\VID_ABCD&PID_ZZ12\\1", 0},
        {"USB\\VID_ABCD&PID_-1\\1", 0},
        {"", 0},
        {"USB\\ROOT_HUB30\\4&1&0&0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProductIdFromDeviceId(c.id), c.productId) << c.id;
}

TEST(DeviceInterfaces, PresentDisksWithTheirPaths)
{
    // Two devices with three disks, one of them a CD-ROM on LUN 1.
    auto backend = ParseScenario("device a vid=F1A0 pid=2001 serial=A\n"
                                 "disk a0 device=a\n"
                                 "disk a1 device=a lun=1 cdrom\n"
                                 "device b vid=F1A0 pid=2001 serial=B\n"
                                 "disk b0 device=b\n");
    const DeviceInterfaces interfaces(backend->Devices());
    // Only the two disks count, in scenario order; the CD-ROM is left out.
    ASSERT_EQ(interfaces.Count(), 2u);
    EXPECT_EQ(interfaces.Items()[0].devicePath, backend->Tree().DevicePathOf("a0"));
    EXPECT_EQ(interfaces.Items()[0].instanceId, "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\A&0");
    EXPECT_EQ(interfaces.Items()[1].devicePath, backend->Tree().DevicePathOf("b0"));
    // FindNode maps an item's devNode back to the same device path.
    EXPECT_EQ(backend->Devices().FindNode(interfaces.Items()[1].devNode)->devicePath, interfaces.Items()[1].devicePath);
    backend->Tree().Unplug("a");
    // After device a is unplugged, a new listing finds only b0.
    EXPECT_EQ(DeviceInterfaces(backend->Devices()).Count(), 1u);
}
