/*
 * Tests the simulated SCSI layer directly, without a scenario file. A SimScsiDrive is built from a
 * SimDriveState and answers command blocks itself. SimScsiTransport maps device paths to shared
 * drives and hands out ScsiDisk handles, which the drive counts. Faults in the state decide which
 * commands fail, in what way, and how often. SimClock advances its own time instead of waiting.
 */
#include "platform/sim/SimClock.h"
#include "platform/sim/SimScsiTransport.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;

namespace {

// Six zero bytes make TEST UNIT READY, a command with no data phase, so the buffer stays empty.
const uint8_t kTestUnitReady[6] = {0x00, 0, 0, 0, 0, 0};

ScsiResult TestUnitReady(ScsiDisk& disk)
{
    return disk.Send({ScsiDirection::None, kTestUnitReady, {}, 1000});
}

} // namespace

// The fault matches opcode 0x00 with skip=1 and times=2. The first TEST UNIT READY passes and only
// counts toward the skip. The next two get the sense error, and the fourth passes again because
// the fault is used up.
TEST(SimScsiDrive, FaultsStrikeTheMatchingCommandsTheyAreToldTo)
{
    SimDriveState state;
    SimFault fault = SimFault::SenseError(0x03, 0x11, 0x00, /*opcode*/ 0x00, /*times*/ 2);
    fault.skip = 1;
    state.faults.push_back(fault);
    SimScsiDrive drive(state);

    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t reply[36];
    std::vector<ScsiCategory> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(drive.Execute({ScsiDirection::None, kTestUnitReady, {}, 1000}).category);
        // Other opcodes pass untouched and do not count.
        EXPECT_TRUE(drive.Execute({ScsiDirection::FromDevice, inquiry, reply, 1000}).Ok());
    }
    EXPECT_EQ(seen, (std::vector<ScsiCategory>{ScsiCategory::Good, ScsiCategory::Sense, ScsiCategory::Sense,
                                               ScsiCategory::Good}));
    // Every command is logged, faulted or not: four TEST UNIT READY commands plus four INQUIRY
    // commands give 8.
    EXPECT_EQ(drive.Log().size(), 8u);
}

TEST(SimScsiDrive, RefusesMalformedCommandsLikeADrive)
{
    SimDriveState state;
    state.encryption.supported = true;
    SimScsiDrive drive(state);
    uint8_t reply[48];

    // This block differs from the status command below only in byte 2. The drive answers with
    // sense key 5 and ASC 0x24, as the SCSI standard does for an invalid field in the command
    // block.
    const uint8_t reservedBitSet[10] = {0xC0, 0x45, 0x01, 0, 0, 0, 0, 0, 0x30, 0};
    ScsiResult r = drive.Execute({ScsiDirection::FromDevice, reservedBitSet, reply, 1000});
    EXPECT_EQ(r.category, ScsiCategory::Sense);
    EXPECT_EQ(r.senseInfo.senseKey, 0x05);
    EXPECT_EQ(r.senseInfo.asc, 0x24);

    // An opcode the drive does not know gets ASC 0x20, the standard code for an invalid operation
    // code.
    const uint8_t unknownOpcode[6] = {0xEE, 0, 0, 0, 0, 0};
    r = drive.Execute({ScsiDirection::None, unknownOpcode, {}, 1000});
    EXPECT_EQ(r.senseInfo.asc, 0x20);

    // Data-out where the command returns data: the bridge reports a phase error.
    const uint8_t status[10] = {0xC0, 0x45, 0, 0, 0, 0, 0, 0, 0x30, 0};
    r = drive.Execute({ScsiDirection::ToDevice, status, reply, 1000});
    EXPECT_EQ(r.category, ScsiCategory::TransportError);
}

// The removal fault on opcode 0x00 strikes the first TEST UNIT READY as a transport error with
// deviceGone set. After that the same handle fails with ENODEV, the path no longer opens (ENOENT),
// and the open-handle count only drops when the handle is destroyed.
TEST(SimScsiTransport, RemovalMidCommandThenGone)
{
    SimScsiTransport transport;
    SimDriveState state;
    state.faults.push_back(SimFault::Of(SimFaultKind::Removal, 0x00));
    auto drive = std::make_shared<SimScsiDrive>(state);
    transport.Attach("/dev/sg3", drive);

    int error = -1;
    std::unique_ptr<ScsiDisk> disk = transport.Open("/dev/sg3", error);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(drive->OpenHandles(), 1);

    ScsiResult r = TestUnitReady(*disk);
    EXPECT_EQ(r.category, ScsiCategory::TransportError);
    EXPECT_TRUE(r.deviceGone);
    r = TestUnitReady(*disk);
    EXPECT_EQ(r.category, ScsiCategory::OsError);
    EXPECT_EQ(r.osError, ENODEV);
    EXPECT_TRUE(r.deviceGone);

    EXPECT_EQ(transport.Open("/dev/sg3", error), nullptr);
    EXPECT_EQ(error, ENOENT);
    disk.reset();
    EXPECT_EQ(drive->OpenHandles(), 0);
}

// Detaching does not close a handle that is already open. Later commands on it report deviceGone,
// and new opens of the path fail.
TEST(SimScsiTransport, DetachFailsHandlesStillOpen)
{
    SimScsiTransport transport;
    transport.Attach("/dev/sg4", std::make_shared<SimScsiDrive>());
    int error = -1;
    std::unique_ptr<ScsiDisk> disk = transport.Open("/dev/sg4", error);
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(TestUnitReady(*disk).Ok());
    transport.Detach("/dev/sg4");
    EXPECT_TRUE(TestUnitReady(*disk).deviceGone);
    EXPECT_EQ(transport.Open("/dev/sg4", error), nullptr);
}

// Each sleep returns at once but advances Now() by its length, 200 + 1000 = 1200 ms. Sleeps()
// lists the requests in the order they were made.
TEST(SimClock, SleepsAreInstantAndRemembered)
{
    SimClock clock;
    const Clock::TimePoint start = clock.Now();
    clock.SleepMs(200);
    clock.SleepMs(1000);
    EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(1200));
    EXPECT_EQ(clock.Sleeps(), (std::vector<unsigned>{200, 1000}));
}
