#include "conformance/BackendConformance.h"

#include "drives/ScsiPassThrough.h"
#include "drives/ScsiWire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace conformance {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

namespace {

using platform::ScsiCategory;
using platform::ScsiDirection;
using platform::SenseFormat;

std::string SenseText(const platform::ScsiResult& result)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", result.senseInfo.senseKey, result.senseInfo.asc,
                  result.senseInfo.ascq);
    return text;
}

// Passes every command on and keeps what was sent and what came back, so a
// test sees how many sends the drive code made.
class CountingDisk : public platform::ScsiDisk {
public:
    struct Sent {
        std::vector<uint8_t> cdb;
        platform::ScsiResult result;
    };

    explicit CountingDisk(platform::ScsiDisk& disk) : m_disk(disk) {}
    platform::ScsiResult Send(const platform::ScsiRequest& request) override
    {
        platform::ScsiResult result = m_disk.Send(request);
        m_sent.push_back({{request.cdb.begin(), request.cdb.end()}, result});
        return result;
    }
    const std::vector<Sent>& Sends() const { return m_sent; }
    void Clear() { m_sent.clear(); }

private:
    platform::ScsiDisk& m_disk;
    std::vector<Sent> m_sent;
};

scsi::Cdb TestUnitReady()
{
    scsi::Cdb cdb;
    cdb.length = 6;
    return cdb;
}

platform::ScsiResult SendOnce(platform::ScsiDisk& disk, const scsi::Cdb& cdb)
{
    platform::ScsiRequest request;
    request.cdb = cdb.Bytes();
    request.timeoutMs = kDefaultScsiTimeoutMs;
    return disk.Send(request);
}

bool IsPresentDisk(platform::DeviceTree& tree, const std::string& diskId)
{
    const std::vector<platform::DeviceNode> disks = tree.PresentDisks();
    return std::any_of(disks.begin(), disks.end(), [&](const platform::DeviceNode& node) {
        return node.instanceId == diskId && !node.devicePath.empty();
    });
}

constexpr auto kDeviceChange = std::chrono::seconds(30);

// A command the drive does not know comes back refused, with the key and
// codes where callers look for them, in either sense format, after one send.
TEST_P(BackendConformance, RefusedCommandCarriesKeyAndCodesInEitherSenseFormat)
{
    for (const SenseFormat format : {SenseFormat::Fixed, SenseFormat::Descriptor}) {
        const bool fixed = format == SenseFormat::Fixed;
        SCOPED_TRACE(fixed ? "fixed format" : "descriptor format");
        OpenScsiDisk open = Rig().DiskWithSenseIn(format);
        ASSERT_TRUE(open.disk);

        std::array<uint8_t, scsi::kEncryptionStatusLength> reply{};
        const scsi::Cdb cdb = scsi::EncryptionStatusCdb();
        platform::ScsiRequest request;
        request.direction = ScsiDirection::FromDevice;
        request.cdb = cdb.Bytes();
        request.data = reply;
        request.timeoutMs = kDefaultScsiTimeoutMs;
        const platform::ScsiResult raw = open.disk->Send(request);
        EXPECT_EQ(raw.category, ScsiCategory::Sense) << raw.Describe();
        EXPECT_TRUE(raw.Delivered());
        EXPECT_FALSE(raw.deviceGone);
        EXPECT_EQ(raw.osError, 0);
        EXPECT_EQ(raw.hostStatus, platform::kHostOk);
        EXPECT_EQ(raw.scsiStatus, platform::kScsiStatusCheckCondition);
        EXPECT_EQ(raw.senseInfo.format, format);
        EXPECT_EQ(raw.sense[0] & 0x7F, fixed ? 0x70 : 0x72);
        // Fixed: 8 bytes and the 10 its additional length names; descriptor:
        // the 8-byte header and no descriptor.
        EXPECT_EQ(raw.senseLength, fixed ? 18 : 8);
        EXPECT_EQ(SenseText(raw), "05/20/00");

        CountingDisk counting(*open.disk);
        const CommandResult refused = SendRetryingCommand(counting, cdb, ScsiDirection::FromDevice, reply);
        EXPECT_EQ(counting.Sends().size(), 1u);
        EXPECT_EQ(refused.code, kScsiInvalidData);
        EXPECT_EQ(refused.sense.SenseKey(), 0x05);
        EXPECT_EQ(refused.sense.AdditionalSenseCode(), 0x20);
        EXPECT_EQ(refused.sense.Qualifier(), 0x00);
    }
}

// While the disk is becoming ready a command is sent again at once, ten sends
// at most, each answered NOT READY 04/01; once ready, one send is enough.
TEST_P(BackendConformance, BecomingReadyIsSentTenTimesAtMostThenAnswersGood)
{
    OpenScsiDisk open = Rig().DiskBecomingReady();
    ASSERT_TRUE(open.disk);
    CountingDisk counting(*open.disk);

    PassThroughRequest request;
    request.cdb = TestUnitReady();
    uint32_t bytes = 0;
    EXPECT_EQ(SendPassThroughRetrying(counting, request, bytes), kScsiInvalidData);
    EXPECT_EQ(counting.Sends().size(), static_cast<size_t>(kMaxRetryingSends));
    for (const CountingDisk::Sent& sent : counting.Sends()) {
        EXPECT_EQ(sent.result.category, ScsiCategory::Sense) << sent.result.Describe();
        EXPECT_EQ(SenseText(sent.result), "02/04/01");
    }
    EXPECT_EQ(SenseText(request.result), "02/04/01");

    ASSERT_TRUE(Eventually([&] { return SendOnce(*open.disk, TestUnitReady()).Ok(); }, std::chrono::seconds(20)));
    counting.Clear();
    EXPECT_EQ(SendPassThroughRetrying(counting, request, bytes), 0u) << request.result.Describe();
    EXPECT_EQ(counting.Sends().size(), 1u);
}

// A stopped disk wants an initializing command: NOT READY 04/02, one START
// UNIT from the drive code, and the command again, which now succeeds.
TEST_P(BackendConformance, StoppedDiskIsStartedOnceAndTheCommandSentAgain)
{
    OpenScsiDisk open = Rig().ReadyDisk();
    ASSERT_TRUE(open.disk);
    scsi::Cdb stop;
    stop.bytes[0] = scsi::kOpStartStopUnit;
    stop.length = 6; // START clear
    const platform::ScsiResult stopped = SendOnce(*open.disk, stop);
    ASSERT_TRUE(stopped.Ok()) << stopped.Describe();
    const platform::ScsiResult notReady = SendOnce(*open.disk, TestUnitReady());
    EXPECT_EQ(notReady.category, ScsiCategory::Sense);
    EXPECT_EQ(SenseText(notReady), "02/04/02");

    CountingDisk counting(*open.disk);
    const CommandResult ready = SendRetryingCommand(counting, TestUnitReady(), ScsiDirection::None, {});
    EXPECT_TRUE(ready.Ok()) << ready.transport.Describe();
    ASSERT_EQ(counting.Sends().size(), 3u);
    EXPECT_EQ(SenseText(counting.Sends()[0].result), "02/04/02");
    EXPECT_EQ(counting.Sends()[1].cdb, std::vector<uint8_t>({0x1B, 0x01, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_TRUE(counting.Sends()[1].result.Ok());
    EXPECT_TRUE(counting.Sends()[2].result.Ok());
}

// A disk taken away under a command: the command either finished or is a
// lost device, never success without an answer; the handle then finds
// nobody, and the path opens no more.
TEST_P(BackendConformance, DiskRemovedUnderACommandIsGoneForTheNextOne)
{
    OpenScsiDisk open = Rig().ReadyDisk();
    ASSERT_TRUE(open.disk);
    const scsi::Cdb tur = TestUnitReady();
    platform::ScsiRequest request;
    request.cdb = tur.Bytes();
    request.timeoutMs = kDefaultScsiTimeoutMs;
    const platform::ScsiResult inFlight = Rig().SendWhileRemoving(open, request);
    std::printf("conformance: command under the removal: %s\n", inFlight.Describe().c_str());
    EXPECT_TRUE(inFlight.Ok() || (!inFlight.Delivered() && inFlight.deviceGone)) << inFlight.Describe();

    PassThroughRequest next;
    next.cdb = tur;
    uint32_t bytes = 0;
    EXPECT_EQ(SendPassThroughRetrying(*open.disk, next, bytes), static_cast<uint32_t>(ENODEV));
    EXPECT_EQ(next.result.category, ScsiCategory::OsError) << next.result.Describe();
    EXPECT_EQ(next.result.osError, ENODEV);
    EXPECT_TRUE(next.result.deviceGone);

    int error = 0;
    EXPECT_FALSE(Rig().Transport().Open(open.devicePath, error));
    EXPECT_EQ(error, ENOENT);
}

// A USB device switched off stays in the tree, switched off, while its disk
// leaves (and its path opens no more); switched on, the disk comes back.
// Only USB devices have the switch.
TEST_P(BackendConformance, UsbDeviceSwitchedOffTakesItsDiskAlongAndBringsItBack)
{
    const std::optional<SwitchableDisk> usb = Rig().UsbDiskToSwitch();
    ASSERT_TRUE(usb);
    platform::DeviceTree& tree = Rig().Tree();
    ASSERT_TRUE(Eventually([&] { return IsPresentDisk(tree, usb->diskId); }, kDeviceChange));
    std::string devicePath;
    for (const platform::DeviceNode& disk : tree.PresentDisks()) {
        if (disk.instanceId == usb->diskId)
            devicePath = disk.devicePath;
    }

    ASSERT_TRUE(tree.SetDeviceEnabled(usb->usbDeviceId, false)) << "errno " << errno;
    EXPECT_TRUE(Eventually([&] { return !IsPresentDisk(tree, usb->diskId); }, kDeviceChange));
    int error = 0;
    EXPECT_TRUE(Eventually([&] { return !Rig().Transport().Open(devicePath, error); }, kDeviceChange));
    EXPECT_EQ(error, ENOENT);
    std::vector<platform::DeviceNode> nodes;
    ASSERT_TRUE(tree.EnumerateDevices(nodes));
    const auto device = std::find_if(nodes.begin(), nodes.end(), [&](const platform::DeviceNode& node) {
        return node.instanceId == usb->usbDeviceId;
    });
    ASSERT_NE(device, nodes.end());
    EXPECT_EQ(device->kind, platform::DeviceNodeKind::UsbDevice);
    EXPECT_FALSE(std::any_of(nodes.begin(), nodes.end(),
                             [&](const platform::DeviceNode& node) { return node.instanceId == usb->diskId; }));

    ASSERT_TRUE(tree.SetDeviceEnabled(usb->usbDeviceId, true)) << "errno " << errno;
    EXPECT_TRUE(Eventually([&] { return IsPresentDisk(tree, usb->diskId); }, kDeviceChange));
    EXPECT_TRUE(Eventually(
        [&] {
            std::unique_ptr<platform::ScsiDisk> disk;
            for (const platform::DeviceNode& node : tree.PresentDisks()) {
                if (node.instanceId == usb->diskId)
                    disk = Rig().Transport().Open(node.devicePath, error);
            }
            return disk && SendOnce(*disk, TestUnitReady()).Delivered();
        },
        kDeviceChange));

    errno = 0;
    EXPECT_FALSE(tree.SetDeviceEnabled(usb->diskId, false));
    EXPECT_EQ(errno, EOPNOTSUPP);
    errno = 0;
    EXPECT_FALSE(tree.SetDeviceEnabled(R"(USB\VID_FFFF&PID_FFFF\NOSUCH)", false));
    EXPECT_EQ(errno, ENODEV);
}

// The mount point is the disk's volume; held, it is in use and an unmount is
// refused with EBUSY and leaves it mounted; let go, it unmounts, and a
// second unmount finds nothing there.
TEST_P(BackendConformance, VolumeUnmountsOnlyWhenNothingHoldsIt)
{
    const std::optional<MountedVolume> volume = Rig().MountVolume();
    if (!volume)
        GTEST_SKIP() << "no file system can be mounted here";
    platform::VolumeManager& volumes = Rig().Volumes();
    EXPECT_EQ(volumes.MountPointsOf(volume->disk), std::vector<std::string>{volume->mountPoint});
    EXPECT_FALSE(volumes.IsBusy(volume->mountPoint));

    Rig().HoldVolume(true);
    EXPECT_TRUE(volumes.IsBusy(volume->mountPoint));
    EXPECT_EQ(volumes.Unmount(volume->mountPoint), EBUSY);
    EXPECT_EQ(volumes.MountPointsOf(volume->disk), std::vector<std::string>{volume->mountPoint});

    Rig().HoldVolume(false);
    EXPECT_FALSE(volumes.IsBusy(volume->mountPoint));
    EXPECT_EQ(volumes.Unmount(volume->mountPoint), 0);
    EXPECT_TRUE(volumes.MountPointsOf(volume->disk).empty());
    EXPECT_EQ(volumes.Unmount(volume->mountPoint), EINVAL);
}

} // namespace

} // namespace conformance
