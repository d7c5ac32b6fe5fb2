// The drive code's commands over SG_IO to qemu's USB disks, behind both
// bridge kinds: the standard ones answered as sysfs describes the disk, the
// maker's vendor commands refused the way a foreign disk refuses them, and a
// command cut off by the device leaving the bus.
#include "VmMachine.h"
#include "VmSupport.h"

#include "drives/CorvidDrive.h"
#include "drives/ScsiCommands.h"
#include "drives/ScsiWire.h"
#include "platform/PlatformBackend.h"
#include "platform/SystemClock.h"
#include "platform/linux/LinuxScsiTransport.h"

#include <cerrno>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using platform::ScsiCategory;

struct OpenDisk {
    platform::DeviceNode node;
    std::unique_ptr<platform::ScsiDisk> disk;
};

// When the disk is absent, or the transport cannot open it, disk stays null and
// ASSERT_TRUE(open.disk) stops the test. The transport's error code is discarded.
OpenDisk Open(const vm::VmDisk& expected)
{
    OpenDisk open;
    const auto node = vm::PresentDisk(expected.diskId);
    if (!node)
        return open;
    open.node = *node;
    platform::LinuxScsiTransport transport;
    int error = 0;
    open.disk = transport.Open(node->devicePath, error);
    return open;
}

// INQUIRY text fields are blank-padded, so trailing spaces are dropped. For example, a vendor "QV"
// in bytes 8..15 comes back as "QV". The caller must keep at + length within the data; 32 + 4 = 36
// is why 36 bytes are asserted first.
std::string Field(const std::vector<uint8_t>& inquiry, size_t at, size_t length)
{
    std::string text(reinterpret_cast<const char*>(inquiry.data()) + at, length);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string SysfsOf(const platform::DeviceNode& node, const char* attribute)
{
    // ReadSysfs strips only newlines, so spaces are trimmed here too, and both sides of each
    // comparison are trimmed the same way.
    std::string text = vm::ReadSysfs(node.handle + "/" + attribute);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

class VmUsbScsi : public testing::TestWithParam<const char*> {
protected:
    // DiskNamed throws for a name missing from the table.
    const vm::VmDisk& Expected() const { return vm::DiskNamed(GetParam()); }
    platform::SystemClock m_clock;
};

TEST_P(VmUsbScsi, StandardCommandsAnswerAsSysfsDescribesTheDisk)
{
    const OpenDisk open = Open(Expected());
    ASSERT_TRUE(open.disk);
    ScsiCommands commands(*open.disk, m_clock);

    const SyncReply inquiry = commands.ReadQvInquiryData();
    ASSERT_TRUE(inquiry.delivered) << inquiry.transport.Describe();
    ASSERT_EQ(inquiry.scsiStatus, platform::kScsiStatusGood);
    ASSERT_GE(inquiry.data.size(), 36u);
    // Standard INQUIRY data: vendor at bytes 8..15, product at 16..31, revision at 32..35.
    EXPECT_EQ(Field(inquiry.data, 8, 8), SysfsOf(open.node, "vendor"));
    EXPECT_EQ(Field(inquiry.data, 16, 16), SysfsOf(open.node, "model"));
    EXPECT_EQ(Field(inquiry.data, 32, 4), SysfsOf(open.node, "rev"));
    // The reply must also match the table qemu was started from; for "plain" that is qemu's own
    // product string.
    EXPECT_EQ(Field(inquiry.data, 16, 16), Expected().product);

    std::string serial;
    const CommandResult serialResult = commands.ReadUnitSerialNumber(serial);
    ASSERT_TRUE(serialResult.Ok()) << serialResult.transport.Describe();
    EXPECT_EQ(serial, Expected().unitSerial);

    // blockDevices holds "major:minor"; substr(5) drops "/dev/" and leaves the sysfs name, such as
    // "sdb".
    const std::string block = vm::BlockDeviceNode(open.node.blockDevices.at(0)).substr(5);
    const uint64_t sectors = std::stoull(vm::ReadSysfs("/sys/block/" + block + "/size"));
    const uint32_t logicalBlock =
        static_cast<uint32_t>(std::stoul(vm::ReadSysfs("/sys/block/" + block + "/queue/logical_block_size")));
    const SyncReply capacity10 = commands.ReadCapacity10();
    ASSERT_TRUE(capacity10.delivered);
    const auto parsed10 = scsi::ParseReadCapacity10(capacity10.data);
    ASSERT_TRUE(parsed10);
    EXPECT_EQ(parsed10->blockSize, logicalBlock);
    // READ CAPACITY returns the last LBA, so the count is lastBlock + 1. For 64 MiB with 512-byte
    // blocks: lastBlock 131071, and 131072 × 512 = 67108864 = 64 << 20. Sysfs size is always in
    // 512-byte sectors, hence the × 512.
    EXPECT_EQ((parsed10->lastBlock + 1) * parsed10->blockSize, sectors * 512);
    EXPECT_EQ(sectors * 512, uint64_t{Expected().sizeMiB} << 20);
    const SyncReply capacity16 = commands.ReadCapacity16();
    ASSERT_TRUE(capacity16.delivered);
    ASSERT_EQ(capacity16.scsiStatus, platform::kScsiStatusGood) << capacity16.transport.Describe();
    const auto parsed16 = scsi::ParseReadCapacity16(capacity16.data);
    ASSERT_TRUE(parsed16);
    // On a disk small enough for the 10-byte form, both forms must report the same geometry.
    EXPECT_EQ(parsed16->lastBlock, parsed10->lastBlock);
    EXPECT_EQ(parsed16->blockSize, parsed10->blockSize);

    scsi::Cdb testUnitReady;
    testUnitReady.length = 6;
    // Sent with no data phase, and checked at both levels: the retrying result is Ok and the
    // transport category is Good.
    const CommandResult ready = SendRetryingCommand(*open.disk, testUnitReady, platform::ScsiDirection::None, {});
    EXPECT_TRUE(ready.Ok()) << ready.transport.Describe();
    EXPECT_EQ(ready.transport.category, ScsiCategory::Good);

    std::vector<uint8_t> modes;
    const CommandResult modeSense =
        commands.ModeSense10(scsi::kModePageAll, scsi::kPageControlCurrent, scsi::kAllPagesLength, modes);
    ASSERT_TRUE(modeSense.Ok()) << modeSense.transport.Describe();
    ASSERT_GE(modes.size(), 8u);
    // The header's write-protect bit agrees with the block layer.
    EXPECT_EQ((modes[3] & 0x80) != 0, vm::ReadSysfs("/sys/block/" + block + "/ro") == "1");
    // The whole reply is longer than the 24 bytes asked for: the length field
    // says so, and the drive code got exactly what it asked for.
    EXPECT_EQ(modes.size(), scsi::kAllPagesLength);
    // The mode data length field counts the bytes after itself, so + 2 gives the full size the
    // device had; it must be at least what was received.
    EXPECT_GE(scsi::LoadBe16(modes, 0) + 2u, modes.size());
}

TEST_P(VmUsbScsi, VendorCommandsAreRefusedAsIllegalRequests)
{
    const OpenDisk open = Open(Expected());
    ASSERT_TRUE(open.disk);
    ScsiCommands commands(*open.disk, m_clock);

    // Reached the disk, which said no: delivered, CHECK CONDITION, 05/20/00.
    const SyncReply sync = commands.ReadEncryptionStatusSync();
    ASSERT_TRUE(sync.delivered) << sync.transport.Describe();
    EXPECT_EQ(sync.scsiStatus, platform::kScsiStatusCheckCondition);
    EXPECT_EQ(sync.transport.category, ScsiCategory::Sense);
    EXPECT_EQ(sync.transport.senseInfo.format, platform::SenseFormat::Fixed);
    EXPECT_EQ(vm::SenseText(sync.transport), "05/20/00");
    // A refused command must not show bytes it never moved.
    EXPECT_TRUE(sync.data.empty() || sync.transport.bytesTransferred == sync.data.size());

    scsi::EncryptionStatus status{};
    // The retrying path maps the same 05/20 refusal to kScsiInvalidData and keeps the sense data.
    const CommandResult retrying = commands.ReadEncryptionStatus(status);
    EXPECT_EQ(retrying.code, kScsiInvalidData);
    EXPECT_EQ(retrying.sense.SenseKey(), scsi::kSenseKeyIllegalRequest);
    EXPECT_EQ(retrying.sense.AdditionalSenseCode(), 0x20);
    EXPECT_EQ(retrying.sense.scsiStatus, platform::kScsiStatusCheckCondition);

    bool multiUnit = true;
    // Only the result code is checked; what happens to multiUnit is not tested.
    EXPECT_EQ(commands.QueryEnclosureUnit(multiUnit).code, kScsiInvalidData);

    // What the drive layer makes of it: a disk without the maker's encryption
    // and without units.
    std::string error;
    const auto backend = platform::CreatePlatformBackend(platform::DeviceBackend::Linux, {}, error);
    ASSERT_TRUE(backend);
    const CorvidDrive drive(*backend, open.node.instanceId, open.node.devicePath, open.node.handle);
    EXPECT_EQ(drive.GetSecurityState(), DriveSecurityState::Unknown);
    EXPECT_EQ(drive.GetUnitSuffix(), "");
}

TEST_P(VmUsbScsi, TransferBeyondTheControllersLimitIsAnErrorNotData)
{
    const OpenDisk open = Open(Expected());
    ASSERT_TRUE(open.disk);
    const std::string block = vm::BlockDeviceNode(open.node.blockDevices.at(0)).substr(5);
    // max_hw_sectors_kb is the controller's per-command ceiling in KiB.
    const unsigned limitKiB =
        static_cast<unsigned>(std::stoul(vm::ReadSysfs("/sys/block/" + block + "/queue/max_hw_sectors_kb")));
    // The exact limit must fill the whole buffer; 4 KiB over must be an OS error with nothing
    // transferred.
    for (const unsigned kib : {limitKiB, limitKiB + 4}) {
        SCOPED_TRACE(kib);
        std::vector<uint8_t> data(size_t{kib} * 1024);
        // READ(10) counts 512-byte blocks, two per KiB; for example, 120 KiB gives 240 = 0x00F0 in
        // bytes 7..8, starting at LBA 0.
        const uint16_t blocks = static_cast<uint16_t>(kib * 2);
        const std::vector<uint8_t> read10 =
            vm::Cdb({0x28, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(blocks >> 8), static_cast<uint8_t>(blocks), 0});
        platform::ScsiRequest request;
        request.direction = platform::ScsiDirection::FromDevice;
        request.cdb = read10;
        request.data = data;
        request.timeoutMs = 60000;
        const platform::ScsiResult result = open.disk->Send(request);
        if (kib == limitKiB) {
            EXPECT_TRUE(result.Ok()) << result.Describe();
            EXPECT_EQ(result.bytesTransferred, data.size());
        } else {
            EXPECT_EQ(result.category, ScsiCategory::OsError) << result.Describe();
            EXPECT_EQ(result.osError, EINVAL);
            EXPECT_EQ(result.bytesTransferred, 0u);
        }
    }
}

// 3 << 20 MiB is 3 TiB, or 6442450944 sectors of 512 bytes, more than 32 bits can hold.
TEST(VmUsbCapacity, DiskBeyondTheReachOfReadCapacity10IsMeasuredWithReadCapacity16)
{
    const vm::VmDisk& expected = vm::DiskNamed("huge");
    const OpenDisk open = Open(expected);
    ASSERT_TRUE(open.disk);
    platform::SystemClock clock;
    ScsiCommands commands(*open.disk, clock);
    const SyncReply capacity10 = commands.ReadCapacity10();
    ASSERT_TRUE(capacity10.delivered);
    const auto parsed10 = scsi::ParseReadCapacity10(capacity10.data);
    ASSERT_TRUE(parsed10);
    // 0xFFFFFFFF is the standard's sign that the capacity does not fit and READ CAPACITY (16) must
    // be used.
    ASSERT_EQ(parsed10->lastBlock, 0xFFFFFFFFu);

    std::string error;
    const auto backend = platform::CreatePlatformBackend(platform::DeviceBackend::Linux, {}, error);
    ASSERT_TRUE(backend);
    const CorvidDrive drive(*backend, open.node.instanceId, open.node.devicePath, open.node.handle);
    uint64_t blocks = 0;
    uint32_t blockSize = 0;
    // The return value is ignored; the test relies on the outputs matching sysfs and the table.
    drive.ReadCapacity(blocks, blockSize);
    const std::string block = vm::BlockDeviceNode(open.node.blockDevices.at(0)).substr(5);
    EXPECT_EQ(blocks * blockSize, std::stoull(vm::ReadSysfs("/sys/block/" + block + "/size")) * 512);
    EXPECT_EQ(blocks * blockSize, uint64_t{expected.sizeMiB} << 20);
}

// "slow", "blank" and "huge" are left out: they serve the capacity, erase and pull tests.
INSTANTIATE_TEST_SUITE_P(Bridges, VmUsbScsi, testing::Values("travel", "hubdisk", "uas", "plain"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Run last (see guest-init.sh): the disk stays pulled.
TEST(VmUsbPulled, CommandOnTheWireWhenTheDiskIsPulledFailsAndTheHandleFindsNobody)
{
    const vm::VmDisk& expected = vm::DiskNamed("slow");
    const OpenDisk open = Open(expected);
    ASSERT_TRUE(open.disk);

    // 1 MiB at the disk's 256 KiB/s takes about four seconds.
    std::vector<uint8_t> data(1024 * 1024);
    // READ(10) from LBA 0x1000 for 0x0800 blocks: 2048 × 512 = 1 MiB, the buffer's size.
    const std::vector<uint8_t> read10 = vm::Cdb({0x28, 0, 0, 0, 0x10, 0, 0, 0x08, 0x00, 0});
    platform::ScsiRequest request;
    request.direction = platform::ScsiDirection::FromDevice;
    request.cdb = read10;
    request.data = data;
    request.timeoutMs = 60000;
    // The lambda captures by reference; the future is joined through get() while request and data
    // are still alive.
    std::future<platform::ScsiResult> reading =
        std::async(std::launch::async, [&] { return open.disk->Send(request); });
    // After one second of a roughly four-second read the command must still be in flight;
    // otherwise the pull would not cut anything off. get() in the message runs only when the
    // assertion fails.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the read ended before the disk was pulled: " << reading.get().Describe();

    // Pulled out of the socket: qemu removes the device from its port.
    vm::AskHost("device_del " + vm::QemuUsbDeviceId(expected));
    // AskHost only prints the request; this blocks until the host has acted and the kernel has
    // ended the read.
    const platform::ScsiResult cut = reading.get();
    std::printf("vm: read cut off by the pull: %s\n", cut.Describe().c_str());
    EXPECT_FALSE(cut.Ok());
    EXPECT_FALSE(cut.Delivered());
    EXPECT_NE(ResultCodeOf(cut), 0u);
    // Polls the device tree every 50 ms for up to 20 seconds until the disk is gone.
    EXPECT_TRUE(vm::WaitUntil([&] { return !vm::PresentDisk(expected.diskId); }, std::chrono::seconds(20)));

    // The handle outlives the device: what is sent on it now finds nobody.
    scsi::Cdb testUnitReady;
    testUnitReady.length = 6;
    // The stale handle must report deviceGone, and the retrying layer turns that into ENODEV.
    const CommandResult after = SendRetryingCommand(*open.disk, testUnitReady, platform::ScsiDirection::None, {});
    std::printf("vm: command after the pull: %s\n", after.transport.Describe().c_str());
    EXPECT_TRUE(after.transport.deviceGone) << after.transport.Describe();
    EXPECT_EQ(after.code, static_cast<uint32_t>(ENODEV));
}

} // namespace
