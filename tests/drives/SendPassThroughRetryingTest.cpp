/*
 * Exercises SendPassThroughRetrying through QueryUnitIndex, FormatUnit and a direct pass-through
 * request against the simulated drive. The opcode sequence the drive logged shows which not-ready
 * answers cause a resend and when START STOP UNIT is inserted. The result code and sense show what
 * reaches the caller. The tests also check the ten-send limit, the conversion of descriptor sense
 * into fixed format and that no clock sleeps are taken.
 */
#include "ScsiTestSupport.h"

#include <cerrno>
#include <functional>

using platform::SimDriveState;
using platform::SimFault;
using platform::SimFaultKind;
using testing_support::Hex;
using testing_support::SimDriveTest;

namespace {

// Renders sense key, additional sense code and qualifier as hex, so a result with no sense reads
// "00 00 00".
std::string SenseText(const SenseRecord& sense)
{
    const uint8_t codes[] = {sense.SenseKey(), sense.AdditionalSenseCode(), sense.Qualifier()};
    return Hex(codes);
}

// Sequence("A0", "A0", 9) gives ten A0s, the first plus nine repeats.
std::string Sequence(const char* first, const char* then, int times)
{
    std::string text = first;
    for (int i = 0; i < times; ++i)
        text += std::string(" ") + then;
    return text;
}

// Makes the drive report this fault in descriptor-format sense instead of fixed format.
SimFault Descriptor(SimFault fault)
{
    fault.descriptorSense = true;
    return fault;
}

} // namespace

TEST_F(SimDriveTest, RetryingSendFollowsTheDrivesNotReadyAnswers)
{
    struct Case {
        const char* name;
        std::function<void(SimDriveState&)> setup;
        std::string sent; // opcodes the drive received
        uint32_t code;
        std::string sense;
    };
    auto fault = [](SimFault f) { return [f](SimDriveState& s) { s.faults.push_back(f); }; };
    // Becoming ready (02/04/01) is resent up to ten sends in all, and still not ready after the
    // tenth returns 13 with that sense. 02/04/02 puts a START STOP UNIT (1B) before each resend.
    // Sanitize, no medium and illegal request are not resent. Busy status gives 13 without sense,
    // and transport failures give their errno.
    const Case cases[] = {
        {"ready", [](SimDriveState&) {}, "A0", 0, "00 00 00"},
        {"becoming ready three times", [](SimDriveState& s) { s.notReadyBecomingReady = 3; }, "A0 A0 A0 A0", 0,
         "00 00 00"},
        {"becoming ready nine times", [](SimDriveState& s) { s.notReadyBecomingReady = 9; }, Sequence("A0", "A0", 9), 0,
         "00 00 00"},
        {"becoming ready ten times: ten sends, the last answer", [](SimDriveState& s) { s.notReadyBecomingReady = 10; },
         Sequence("A0", "A0", 9), 13, "02 04 01"},
        {"initializing command required", [](SimDriveState& s) { s.needsStartUnit = true; }, "A0 1B A0", 0, "00 00 00"},
        {"start required, then becoming ready",
         [](SimDriveState& s) {
             s.needsStartUnit = true;
             s.notReadyBecomingReady = 2;
         },
         "A0 1B A0 A0 A0", 0, "00 00 00"},
        {"start never helps", fault(SimFault::SenseError(0x02, 0x04, 0x02, 0xA0, 0)), Sequence("A0", "1B A0", 9), 13,
         "02 04 02"},
        {"sanitize in progress", fault(SimFault::SenseError(0x02, 0x04, 0x1B, 0xA0)), "A0", 13, "02 04 1B"},
        {"medium not present", fault(SimFault::SenseError(0x02, 0x3A, 0x00, 0xA0)), "A0", 13, "02 3A 00"},
        {"illegal request", fault(SimFault::SenseError(0x05, 0x24, 0x00, 0xA0)), "A0", 13, "05 24 00"},
        {"becoming ready in descriptor sense", fault(Descriptor(SimFault::SenseError(0x02, 0x04, 0x01, 0xA0, 2))),
         "A0 A0 A0", 0, "00 00 00"},
        {"descriptor sense error", fault(Descriptor(SimFault::SenseError(0x05, 0x20, 0x00, 0xA0))), "A0", 13,
         "05 20 00"},
        {"busy", fault(SimFault::Of(SimFaultKind::Status, 0xA0)), "A0", 13, "00 00 00"},
        {"time-out", fault(SimFault::Of(SimFaultKind::TimeOut, 0xA0)), "A0", ETIMEDOUT, "00 00 00"},
        {"I/O error", fault(SimFault::Of(SimFaultKind::IoError, 0xA0)), "A0", EIO, "00 00 00"},
        {"unplugged", fault(SimFault::Of(SimFaultKind::Removal, 0xA0)), "A0", ENODEV, "00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriveState state;
        c.setup(state);
        Use(state);
        uint8_t index = 0;
        const CommandResult r = Commands().QueryUnitIndex(index);
        EXPECT_EQ(Opcodes(), c.sent);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(SenseText(r.sense), c.sense);
    }
    // Not-ready retries go out at once.
    EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(SimDriveTest, StartStopUnitIsTheImmediateStartWithoutData)
{
    SimDriveState state;
    state.needsStartUnit = true;
    Use(state);
    EXPECT_TRUE(Commands().FormatUnit().Ok());
    const std::vector<platform::SimCommandRecord> log = drive->Log();
    ASSERT_EQ(log.size(), 3u);
    // START STOP UNIT with the IMMED bit in byte 1 and the START bit in byte 4 and no data phase,
    // logged between the refused and the resent FORMAT UNIT.
    EXPECT_EQ(Hex(log[1].cdb), "1B 01 00 00 01 00");
    EXPECT_EQ(log[1].direction, platform::ScsiDirection::None);
    EXPECT_EQ(log[1].timeoutMs, 20000u);
    EXPECT_EQ(drive->State().formats, 1u);
}

TEST_F(SimDriveTest, SenseAndByteCountComeBackFromTheLowLevelSend)
{
    SimDriveState state;
    state.faults.push_back(Descriptor(SimFault::SenseError(0x06, 0x29, 0x00, 0xA0)));
    Use(state);

    std::array<uint8_t, 16> buffer{};
    PassThroughRequest request;
    request.direction = platform::ScsiDirection::FromDevice;
    request.cdb = scsi::UnitIndexQueryCdb();
    request.dataBuffer = buffer.data();
    request.dataTransferLength = buffer.size();
    uint32_t bytes = 99;
    // A unit attention in descriptor format is not resent: the call returns kScsiInvalidData.
    EXPECT_EQ(SendPassThroughRetrying(Disk(), request, bytes), kScsiInvalidData);
    // bytes started at 99, which shows the call sets it to 0 even on failure.
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(request.ScsiStatus(), 0x02);
    // The caller's record is in fixed format whatever the drive used.
    const SenseRecord sense = SenseRecord::FromResult(request.result);
    // 0x70 is the fixed-format response code, so the record was converted from the descriptor form
    // the drive sent.
    EXPECT_EQ(sense.bytes[0], 0x70);
    EXPECT_EQ(SenseText(sense), "06 29 00");
    EXPECT_EQ(sense.scsiStatus, 0x02);

    // The fault was used up, so sending the same request again succeeds and fills all 16 bytes.
    EXPECT_EQ(SendPassThroughRetrying(Disk(), request, bytes), 0u);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(buffer[0], 0x21);
}
