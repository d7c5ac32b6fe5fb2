// The kernel's scsi_debug disk plays the drive that is not ready, that wants
// a START UNIT, that reports a unit attention, that answers in descriptor
// format, that never answers, and that is deleted under a command. The
// commands go through the real SG_IO transport and the drive code's retry
// rule; a recording wrapper counts the sends.
#include "VmSupport.h"

#include "drives/ScsiPassThrough.h"
#include "drives/ScsiWire.h"
#include "platform/linux/LinuxScsiTransport.h"

#include <cerrno>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::ScsiCategory;

constexpr const char* kDriver = "/sys/bus/pseudo/drivers/scsi_debug";

// One scsi_debug disk, loaded with the given module options and unloaded again.
class ScsiDebugDisk {
public:
    explicit ScsiDebugDisk(const std::string& options)
    {
        // no_uld: no sd driver on top, whose own commands would take the
        // unit attention and the not-ready answers away from the test.
        m_loaded = vm::RunShell("modprobe scsi_debug no_uld=1 " + options) == 0;
        if (m_loaded)
            (void)vm::WaitUntil([&] { return FindUnit(); }, std::chrono::seconds(10));
    }
    ~ScsiDebugDisk()
    {
        if (m_loaded)
            (void)vm::WaitUntil([] { return vm::RunShell("rmmod scsi_debug 2>/dev/null") == 0; },
                                std::chrono::seconds(30));
    }
    ScsiDebugDisk(const ScsiDebugDisk&) = delete;
    ScsiDebugDisk& operator=(const ScsiDebugDisk&) = delete;

    bool Ready() const { return !m_sg.empty(); }
    const std::string& SgPath() const { return m_sg; }
    const std::string& UnitDir() const { return m_unit; }
    [[nodiscard]] bool Set(const char* parameter, const std::string& value) const
    {
        return vm::WriteSysfs(std::string(kDriver) + "/" + parameter, value);
    }
    std::unique_ptr<platform::ScsiDisk> Open() const
    {
        platform::LinuxScsiTransport transport;
        int error = 0;
        return transport.Open(m_sg, error);
    }

private:
    bool FindUnit()
    {
        std::error_code error;
        for (fs::recursive_directory_iterator it(std::string(kDriver) + "/adapter0", error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().filename() != "scsi_generic")
                continue;
            for (const fs::directory_entry& sg : fs::directory_iterator(it->path(), error)) {
                m_sg = "/dev/" + sg.path().filename().string();
                m_unit = it->path().parent_path().string();
                return fs::exists(m_sg);
            }
        }
        return false;
    }

    bool m_loaded = false;
    std::string m_sg;
    std::string m_unit;
};

scsi::Cdb TestUnitReady()
{
    scsi::Cdb cdb;
    cdb.length = 6;
    return cdb;
}

scsi::Cdb StopUnit()
{
    scsi::Cdb cdb;
    cdb.bytes[0] = scsi::kOpStartStopUnit;
    cdb.length = 6; // START clear: stop
    return cdb;
}

scsi::Cdb Read10OneBlock()
{
    scsi::Cdb cdb;
    cdb.bytes[0] = 0x28;
    cdb.bytes[8] = 1;
    cdb.length = 10;
    return cdb;
}

uint32_t SendRetrying(platform::ScsiDisk& disk, const scsi::Cdb& cdb, platform::ScsiResult& last)
{
    PassThroughRequest request;
    request.cdb = cdb;
    uint32_t bytes = 0;
    const uint32_t code = SendPassThroughRetrying(disk, request, bytes);
    last = request.result;
    return code;
}

TEST(VmScsiDebug, UnitAttentionIsReturnedAndBecomingReadyIsSentTenTimesAtMost)
{
    ScsiDebugDisk debug("tur_ms_to_ready=4000");
    ASSERT_TRUE(debug.Ready());
    const auto disk = debug.Open();
    ASSERT_TRUE(disk);
    vm::RecordingDisk recording(*disk);
    platform::ScsiResult last;

    // The first command after power-on meets the unit attention, which is
    // not a reason to send again.
    EXPECT_EQ(SendRetrying(recording, TestUnitReady(), last), kScsiInvalidData);
    ASSERT_EQ(recording.Sent().size(), 1u);
    EXPECT_EQ(last.category, ScsiCategory::Sense);
    EXPECT_EQ(last.senseInfo.senseKey, 0x06);
    EXPECT_EQ(last.senseInfo.asc, 0x29);

    // Becoming ready: sent again at once, ten sends in all, and the last
    // answer is what the caller gets.
    recording.Clear();
    EXPECT_EQ(SendRetrying(recording, TestUnitReady(), last), kScsiInvalidData);
    EXPECT_EQ(recording.Sent().size(), static_cast<size_t>(kMaxRetryingSends));
    for (const vm::SentCommand& sent : recording.Sent())
        EXPECT_EQ(vm::SenseText(sent.result), "02/04/01");
    EXPECT_EQ(vm::SenseText(last), "02/04/01");

    // Once the disk is ready the same call succeeds with one send.
    ASSERT_TRUE(vm::WaitUntil(
        [&] {
            platform::ScsiResult probe;
            return SendRetrying(*disk, TestUnitReady(), probe) == 0;
        },
        std::chrono::seconds(20)));
    recording.Clear();
    EXPECT_EQ(SendRetrying(recording, TestUnitReady(), last), 0u);
    EXPECT_EQ(recording.Sent().size(), 1u);
}

TEST(VmScsiDebug, StoppedDiskGetsOneStartUnitAndTheCommandAgain)
{
    ScsiDebugDisk debug("");
    ASSERT_TRUE(debug.Ready());
    const auto disk = debug.Open();
    ASSERT_TRUE(disk);
    platform::ScsiResult last;
    (void)SendRetrying(*disk, TestUnitReady(), last); // takes the power-on unit attention
    ASSERT_EQ(SendRetrying(*disk, StopUnit(), last), 0u) << last.Describe();

    // Stopped, the disk wants an initializing command before it reads; the
    // drive code sends START UNIT once and then the read again.
    vm::RecordingDisk recording(*disk);
    std::array<uint8_t, 512> block{};
    const CommandResult read = SendRetryingCommand(recording, Read10OneBlock(), platform::ScsiDirection::FromDevice,
                                                   block, kDefaultScsiTimeoutMs, TransferLength::Exact);
    EXPECT_TRUE(read.Ok()) << read.transport.Describe();
    EXPECT_EQ(read.bytesReturned, block.size());
    ASSERT_EQ(recording.Sent().size(), 3u);
    EXPECT_EQ(vm::SenseText(recording.Sent()[0].result), "02/04/02");
    EXPECT_EQ(recording.Sent()[1].cdb, vm::Cdb({0x1B, 0x01, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(recording.Sent()[2].cdb[0], 0x28);
    EXPECT_TRUE(recording.Sent()[2].result.Ok());
}

TEST(VmScsiDebug, DescriptorFormatSenseGivesTheSameKeyAndCodes)
{
    ScsiDebugDisk debug("dsense=1");
    ASSERT_TRUE(debug.Ready());
    const auto disk = debug.Open();
    ASSERT_TRUE(disk);
    platform::ScsiResult last;
    (void)SendRetrying(*disk, TestUnitReady(), last);
    EXPECT_EQ(last.senseInfo.format, platform::SenseFormat::Descriptor);
    EXPECT_EQ(last.senseInfo.senseKey, 0x06);

    // A vendor command, refused in descriptor format; the retrying family
    // still hands the key and codes back where callers look for them.
    std::array<uint8_t, scsi::kEncryptionStatusLength> reply{};
    const CommandResult refused =
        SendRetryingCommand(*disk, scsi::EncryptionStatusCdb(), platform::ScsiDirection::FromDevice, reply);
    EXPECT_EQ(refused.code, kScsiInvalidData);
    EXPECT_EQ(refused.transport.sense[0] & 0x7F, 0x72);
    EXPECT_EQ(refused.transport.senseInfo.format, platform::SenseFormat::Descriptor);
    EXPECT_EQ(vm::SenseText(refused.transport), "05/20/00");
    EXPECT_EQ(refused.sense.SenseKey(), 0x05);
    EXPECT_EQ(refused.sense.AdditionalSenseCode(), 0x20);
    EXPECT_EQ(refused.sense.Qualifier(), 0x00);
}

TEST(VmScsiDebug, CommandTheDiskNeverAnswersEndsAsATimeOut)
{
    ScsiDebugDisk debug("");
    ASSERT_TRUE(debug.Ready());
    const auto disk = debug.Open();
    ASSERT_TRUE(disk);
    platform::ScsiResult last;
    (void)SendRetrying(*disk, TestUnitReady(), last);
    ASSERT_EQ(SendRetrying(*disk, TestUnitReady(), last), 0u);

    // From now on the disk ignores every command.
    ASSERT_TRUE(debug.Set("opts", "4"));
    ASSERT_TRUE(debug.Set("every_nth", "1"));
    PassThroughRequest request;
    request.cdb = TestUnitReady();
    request.timeoutMs = 2000;
    uint32_t bytes = 0;
    const uint32_t code = SendPassThroughRetrying(*disk, request, bytes);
    std::printf("vm: ignored command: %s\n", request.result.Describe().c_str());
    EXPECT_EQ(code, static_cast<uint32_t>(ETIMEDOUT));
    EXPECT_EQ(request.result.category, ScsiCategory::TransportError);
    EXPECT_EQ(request.result.hostStatus, platform::kHostTimeOut);
    EXPECT_TRUE(request.result.timedOut);
    ASSERT_TRUE(debug.Set("every_nth", "0"));
    ASSERT_TRUE(debug.Set("opts", "0"));
}

TEST(VmScsiDebug, DiskDeletedUnderACommandIsGoneForTheNextOne)
{
    ScsiDebugDisk debug("");
    ASSERT_TRUE(debug.Ready());
    const auto disk = debug.Open();
    ASSERT_TRUE(disk);
    platform::ScsiResult last;
    (void)SendRetrying(*disk, TestUnitReady(), last);

    // Every answer now takes a second: the delay counts jiffies, and the
    // kernel ticks 250 times a second.
    ASSERT_TRUE(debug.Set("delay", "250"));
    std::future<platform::ScsiResult> pending = std::async(std::launch::async, [&] {
        PassThroughRequest request;
        request.cdb = TestUnitReady();
        uint32_t bytes = 0;
        (void)SendPassThroughRetrying(*disk, request, bytes);
        return request.result;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(vm::WriteSysfs(debug.UnitDir() + "/delete", "1")) << "errno " << errno;
    // The kernel lets a command it has handed to the disk finish before the
    // disk goes; one that did not make it is a lost device, never success.
    const platform::ScsiResult inFlight = pending.get();
    std::printf("vm: command under the delete: %s\n", inFlight.Describe().c_str());
    EXPECT_TRUE(inFlight.Ok() || (!inFlight.Delivered() && inFlight.deviceGone)) << inFlight.Describe();

    const uint32_t code = SendRetrying(*disk, TestUnitReady(), last);
    std::printf("vm: command after the delete: %s\n", last.Describe().c_str());
    EXPECT_TRUE(last.deviceGone) << last.Describe();
    EXPECT_EQ(code, static_cast<uint32_t>(ENODEV));
    EXPECT_FALSE(fs::exists(debug.SgPath()));
    (void)debug.Set("delay", "1");
}

} // namespace
