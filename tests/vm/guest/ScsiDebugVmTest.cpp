// The kernel's scsi_debug disk plays the drive that is not ready, that wants
// a START UNIT before a read, that reports a unit attention and that never
// answers. The commands go through the real SG_IO transport and the drive
// code's retry rule; a recording wrapper counts the sends. (Descriptor-format
// sense and a disk deleted under a command are in the backend conformance
// suite, LinuxConformanceVmTest.cpp, with the simulation beside them.)
#include "ScsiDebugDisk.h"
#include "VmSupport.h"

#include "drives/ScsiPassThrough.h"
#include "drives/ScsiWire.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

using platform::ScsiCategory;
using vm::ScsiDebugDisk;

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

} // namespace
