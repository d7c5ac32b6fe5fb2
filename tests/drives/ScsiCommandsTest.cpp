/*
 * Checks the SCSI command layer against a simulated drive and its command log. Each test builds a
 * SimDriveState and hands it to Use, which creates a new drive with an empty log. The test then
 * calls ScsiCommands and compares either what the drive logged (CDB, direction, transfer length,
 * time-out, data-out bytes) or what the call returned. Faults and other settings go on the state
 * before Use, so a row's setup must run before the drive is built. Table-driven tests loop over
 * rows with SCOPED_TRACE naming the row that fails. The later tests cover synchronous replies,
 * capacity parsing, lock states, key reset, MODE SELECT resends, UNMAP time-outs and the pauses
 * the simulated clock records.
 */
#include "ScsiTestSupport.h"

#include "drives/ScsiWire.h"

#include <cerrno>
#include <functional>

using platform::ScsiDirection;
using platform::SimDriveState;
using platform::SimFault;
using platform::SimFaultKind;
using testing_support::EncryptedDrive;
using testing_support::Hex;
using testing_support::SimDriveTest;

namespace {

// A synchronous read counts as success only if the transport delivered it and the drive returned
// status 0, so a delivered CHECK CONDITION counts as a failure here.
bool Succeeded(const SyncReply& r)
{
    return r.delivered && r.scsiStatus == 0;
}

// Puts a space before each copy so the result can be appended straight after another hex string:
// Repeat("AB", 2) gives " AB AB".
std::string Repeat(const char* byte, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(" ") + byte;
    return text;
}

// This count is above 0xFFFFFFFF, so the 10-byte capacity read cannot state it. 5860533168 × 512
// is about 3.0e12 bytes.
constexpr uint64_t kThreeTerabytes = 5860533168; // 512-byte blocks

} // namespace

// Each command once against the simulated drive: the drive must accept it,
// and the CDB, data phase, time-out and parameter list must be the table's.
TEST_F(SimDriveTest, EveryCommandSendsTheTablesBytes)
{
    // One table row holds the call to make and everything the drive should log for that single
    // command.
    struct Case {
        const char* name;
        std::function<bool(ScsiCommands&)> run;
        const char* cdb;
        ScsiDirection direction;
        // Across the table the CDB's allocation length is rounded up to a multiple of 8: 0x14 (20)
        // becomes 24 and 0xFE (254) becomes 256, while 16, 56 and 88 stay as they are.
        uint32_t transfer; // the padded length for the retrying family
        // Every row uses 20000 except UNMAP, whose time-out grows with its block count.
        unsigned timeoutMs;
        // The expected data-out bytes as hex text. It is empty for every read and for FORMAT UNIT.
        std::string dataOut;
    };
    // MODE SELECT (10) sends an 8-byte all-zero mode parameter header followed by these 8 page
    // bytes. That gives the 0x10 (16) parameter-list length in CDB 55 11 and the 16-byte data-out.
    const scsi::ModePage20 page20{0x20, 0x06, 0x30, 0x00, 0x02, 0x00, 0x00, 0x00};
    // Twelve page bytes plus the 8-byte header make a 20-byte (0x14) list. The CDB says 20, but
    // the logged transfer is the padded 24, and the data-out ends with 4 zero bytes past the page.
    const scsi::ModePage21 page21{0x21, 0x0A, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // A 32-byte key for the key-reset row. KeyResetParameterList puts an 8-byte head before it,
    // which gives the 0x28 (40) length in that row's CDB.
    const std::vector<uint8_t> key(32, 0xAB);
    // The UNMAP row's data-out follows the standard UNMAP parameter list: data length 0x16 (22),
    // block descriptor data length 0x10 (16), then the 8-byte LBA 0x10 and the 4-byte count
    // 0x80000000. Its 51000 ms time-out is 30000 plus 1000 for each whole 100,000,000 blocks,
    // which is 21 steps here.
    const Case cases[] = {
        {"standard INQUIRY", [](ScsiCommands& c) { return Succeeded(c.ReadQvInquiryData()); }, "12 00 00 00 38 00",
         ScsiDirection::FromDevice, 56, 20000, ""},
        {"serial number page",
         [](ScsiCommands& c) {
             std::string serial;
             // Page 0x80 goes out with an allocation length of 0xFE (254), which the transfer pads
             // to 256.
             return c.ReadUnitSerialNumber(serial).Ok();
         },
         "12 01 80 00 FE 00", ScsiDirection::FromDevice, 256, 20000, ""},
        {"VPD page list",
         [](ScsiCommands& c) {
             std::vector<uint8_t> reply;
             // The EVPD bit is set (byte 1 is 01) with page 0x00, the supported-pages list. The
             // 64-byte allocation is already a multiple of 8.
             return c.InquiryVpd(0x00, 64, reply).Ok();
         },
         "12 01 00 00 40 00", ScsiDirection::FromDevice, 64, 20000, ""},
        {"VPD block provisioning",
         [](ScsiCommands& c) {
             std::vector<uint8_t> reply;
             // Page 0xB2 is asked for with only 8 bytes allocated, and the logged transfer stays
             // 8.
             return c.InquiryVpd(0xB2, 8, reply).Ok();
         },
         "12 01 B2 00 08 00", ScsiDirection::FromDevice, 8, 20000, ""},
        {"READ CAPACITY (10)", [](ScsiCommands& c) { return Succeeded(c.ReadCapacity10()); },
         "25 00 00 00 00 00 00 00 00 00", ScsiDirection::FromDevice, 8, 20000, ""},
        {"READ CAPACITY (16)", [](ScsiCommands& c) { return Succeeded(c.ReadCapacity16()); },
         "9E 10 00 00 00 00 00 00 00 00 00 00 00 20 00 00", ScsiDirection::FromDevice, 32, 20000, ""},
        {"MODE SENSE all pages",
         [](ScsiCommands& c) {
             std::vector<uint8_t> reply;
             // Page code 0x3F asks for all pages. CDB byte 1 is 0x10 and the allocation is 0x18
             // (24).
             return c.ModeSense10(0x3F, 0, 24, reply).Ok();
         },
         "5A 10 3F 00 00 00 00 00 18 00", ScsiDirection::FromDevice, 24, 20000, ""},
        {"page 0x20 changeable",
         [](ScsiCommands& c) {
             scsi::ModePage20 page{};
             // Page control 1 shows in the CDB as 0x60, which is page code 0x20 with the top two
             // bits set to 01. The current-values row has plain 0x20.
             return c.ReadModePage20(1, page).Ok();
         },
         "5A 08 60 00 00 00 00 00 10 00", ScsiDirection::FromDevice, 16, 20000, ""},
        {"page 0x20 current",
         [](ScsiCommands& c) {
             scsi::ModePage20 page{};
             // Page control 0 leaves the page byte at 0x20. The 0x08 in CDB byte 1 is the DBD bit,
             // so the drive sends no block descriptor and the 16 bytes hold the header and the
             // page only.
             return c.ReadModePage20(0, page).Ok();
         },
         "5A 08 20 00 00 00 00 00 10 00", ScsiDirection::FromDevice, 16, 20000, ""},
        {"page 0x21 current",
         [](ScsiCommands& c) {
             scsi::ModePage21 page{};
             // This page is 20 bytes with its header: 0x14 is allocated and 24 is transferred.
             return c.ReadModePage21(page).Ok();
         },
         "5A 08 21 00 00 00 00 00 14 00", ScsiDirection::FromDevice, 24, 20000, ""},
        {"page 0x20 write", [&](ScsiCommands& c) { return c.WriteModePage20(page20).Ok(); },
         "55 11 00 00 00 00 00 00 10 00", ScsiDirection::ToDevice, 16, 20000,
         "00 00 00 00 00 00 00 00 20 06 30 00 02 00 00 00"},
        {"page 0x21 write", [&](ScsiCommands& c) { return c.WriteModePage21(page21).Ok(); },
         "55 11 00 00 00 00 00 00 14 00", ScsiDirection::ToDevice, 24, 20000,
         "00 00 00 00 00 00 00 00 21 0A 30 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"FORMAT UNIT", [](ScsiCommands& c) { return c.FormatUnit().Ok(); }, "04 00 00 00 00 00", ScsiDirection::None,
         0, 20000, ""},
        {"UNMAP", [](ScsiCommands& c) { return c.Unmap(0x10, 0x80000000).Ok(); }, "42 01 00 00 00 00 00 00 18 00",
         ScsiDirection::ToDevice, 24, 51000, "00 16 00 10 00 00 00 00 00 00 00 00 00 00 00 10 80 00 00 00 00 00 00 00"},
        {"encryption status",
         [](ScsiCommands& c) {
             scsi::EncryptionStatus status;
             // The vendor status read C0 45 asks for 0x30 (48) bytes. The next row checks that the
             // synchronous variant sends the identical command.
             return c.ReadEncryptionStatus(status).Ok();
         },
         "C0 45 00 00 00 00 00 00 30 00", ScsiDirection::FromDevice, 48, 20000, ""},
        {"encryption status, synchronous", [](ScsiCommands& c) { return Succeeded(c.ReadEncryptionStatusSync()); },
         "C0 45 00 00 00 00 00 00 30 00", ScsiDirection::FromDevice, 48, 20000, ""},
        {"reset data encryption key",
         [&](ScsiCommands& c) {
             // The four key-reset value bytes appear in CDB bytes 2 to 5. The 0x20 passed as the
             // first argument shows up as the fifth byte of the parameter-list head.
             return c.ResetDataEncryptionKey({0x12, 0x34, 0x56, 0x78}, scsi::KeyResetParameterList(0x20, key)).Ok();
         },
         "C1 E3 12 34 56 78 00 00 28 00", ScsiDirection::ToDevice, 40, 20000,
         "45 00 00 01 20 00 01 00" + Repeat("AB", 32)},
        {"enclosure unit query",
         [](ScsiCommands& c) {
             bool multi = false;
             // Asks for 0x58 (88) bytes, a multiple of 8, so the transfer is not padded.
             return c.QueryEnclosureUnit(multi).Ok();
         },
         "A3 1F 00 00 00 00 00 00 00 58 00 00", ScsiDirection::FromDevice, 88, 20000, ""},
        {"unit index query",
         [](ScsiCommands& c) {
             uint8_t index = 0;
             // Asks for 0x10 (16) bytes. The retrying tests send this same command.
             return c.QueryUnitIndex(index).Ok();
         },
         "A0 00 F8 00 00 00 00 00 00 10 00 00", ScsiDirection::FromDevice, 16, 20000, ""},
    };

    // Uses EncryptedDrive so the vendor commands get answers instead of refusals.
    SimDriveState state = EncryptedDrive();
    // The large block count keeps the UNMAP row's range (LBA 0x10, 0x80000000 blocks) inside the
    // medium; otherwise that row would be refused.
    state.blockCount = kThreeTerabytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Use builds a new drive for each row, so the log holds only that row's command. Records
        // from earlier rows would otherwise pile up and fail the size check.
        Use(state);
        ScsiCommands commands = Commands();
        EXPECT_TRUE(c.run(commands));
        const std::vector<platform::SimCommandRecord> log = drive->Log();
        // Exactly one record is allowed: against a ready drive none of these commands may be
        // resent or be preceded by a START STOP UNIT.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(Hex(log[0].cdb), c.cdb);
        EXPECT_EQ(log[0].direction, c.direction);
        // Compares the padded transfer length, not the CDB's allocation length.
        EXPECT_EQ(log[0].transferLength, c.transfer);
        EXPECT_EQ(log[0].timeoutMs, c.timeoutMs);
        // Hex of an empty data-out is an empty string, which matches the read rows.
        EXPECT_EQ(Hex(log[0].dataOut), c.dataOut);
    }
}

// The per-command reply checks: a reply that lacks or contradicts what the
// command promises is 13, and the caller's output is left alone.
TEST_F(SimDriveTest, ReplyChecks)
{
    // What a row observes: the result code, plus the caller's output rendered as text so that
    // output left unwritten can be spotted.
    struct Outcome {
        uint32_t code;
        std::string value;
    };
    struct Case {
        const char* name;
        std::function<void(SimDriveState&)> setup;
        std::function<Outcome(ScsiCommands&)> run;
        uint32_t code;
        std::string value;
    };
    // Starts from "untouched". The failing serial rows expect an empty string, so on those
    // failures the output is emptied rather than kept. Sizes over 40 are reported as a count to
    // keep the expected text short.
    auto serial = [](ScsiCommands& c) {
        std::string text = "untouched";
        const CommandResult r = c.ReadUnitSerialNumber(text);
        return Outcome{r.code, text.size() > 40 ? std::to_string(text.size()) : text};
    };
    // 0xEE (238) marks an index the call did not write, and every failing unit-index row expects
    // 238.
    auto unitIndex = [](ScsiCommands& c) {
        uint8_t index = 0xEE;
        const CommandResult r = c.QueryUnitIndex(index);
        return Outcome{r.code, std::to_string(index)};
    };
    // Starts as single, so a failed call that leaves the flag alone reads "single".
    auto enclosure = [](ScsiCommands& c) {
        bool multi = false;
        const CommandResult r = c.QueryEnclosureUnit(multi);
        return Outcome{r.code, multi ? "multi" : "single"};
    };
    // currentCipher is preset to 0xEE, and the failing rows expect "EE", which shows the struct
    // was not filled. On success the text joins the security state, current cipher and cipher
    // count, then the key-reset value, then the cipher codes, or only their count when there are
    // more than 4.
    auto encryption = [](ScsiCommands& c) {
        scsi::EncryptionStatus s;
        s.currentCipher = 0xEE;
        const CommandResult r = c.ReadEncryptionStatus(s);
        if (!r.Ok())
            return Outcome{r.code, Hex(std::span<const uint8_t>(&s.currentCipher, 1))};
        const uint8_t head[] = {s.securityState, s.currentCipher, s.cipherCount};
        return Outcome{r.code, Hex(head) + " | " + Hex(s.keyResetValue) + " | " +
                                   (s.cipherCodes.size() > 4 ? std::to_string(s.cipherCodes.size()) + " codes"
                                                             : Hex(s.cipherCodes))};
    };
    // Builds a read of page 0x20 with the given page control. A failure must leave the
    // zero-initialised page as eight 00 bytes.
    auto page20 = [](uint8_t pageControl) {
        return [pageControl](ScsiCommands& c) {
            scsi::ModePage20 page{};
            // In the 16-byte reply, several checks must pass: byte 1 must be 0x0E (16 minus 2),
            // the block descriptor length in byte 7 must be 0, byte 8 must hold page 0x20 and byte
            // 9 must be 0x06. Byte 10 must hold 0x30 for current values and must not for
            // changeable ones. Any mismatch or a cut reply gives 13.
            const CommandResult r = c.ReadModePage20(pageControl, page);
            return Outcome{r.code, Hex(page)};
        };
    };
    // The reply here is 20 bytes, so byte 1 must be 0x12 (20 minus 2) and 0x0E is refused. The
    // page length in byte 9 must be 0x0A, so 0x0B is refused.
    auto page21 = [](ScsiCommands& c) {
        scsi::ModePage21 page{};
        const CommandResult r = c.ReadModePage21(page);
        return Outcome{r.code, Hex(page)};
    };
    // Parses the block descriptor from a full MODE SENSE reply. A parse failure prints "malformed"
    // even when the command code is 0, and an absent block length prints "-".
    auto blockDescriptor = [](ScsiCommands& c) {
        std::vector<uint8_t> reply;
        const CommandResult r = c.ModeSense10(0x3F, 0, 24, reply);
        const auto d = scsi::ParseModeBlockDescriptor(reply);
        return Outcome{r.code, !d ? "malformed"
                                  : std::to_string(d->descriptorLength) + " " +
                                        (d->blockLength ? std::to_string(*d->blockLength) : "-")};
    };
    // Reads the supported VPD page list and, only when 0xB2 is in it, reads page 0xB2 and appends
    // whether anchored unmap is supported. The code returned is that of the last command sent.
    auto provisioning = [](ScsiCommands& c) {
        std::vector<uint8_t> reply;
        CommandResult r = c.InquiryVpd(0x00, 64, reply);
        // A reply shorter than its page count makes the parser return nothing, while the command
        // itself still reports 0.
        const auto pages = scsi::ParseSupportedVpdPages(reply);
        std::string text = pages ? Hex(*pages) : "malformed";
        // Searching the list first keeps page 0xB2 from being asked of a drive that does not list
        // it, so the no-provisioning row expects just "00 80".
        if (pages && std::find(pages->begin(), pages->end(), 0xB2) != pages->end()) {
            r = c.InquiryVpd(0xB2, 8, reply);
            const auto anchored = scsi::ParseSupportsAnchoredUnmap(reply);
            text += anchored ? (*anchored ? " unmap" : " no unmap") : " malformed";
        }
        return Outcome{r.code, text};
    };
    auto none = [](SimDriveState&) {};
    // A setup that queues one fault on the state before Use builds the drive from it.
    auto fault = [](SimFault f) { return [f](SimDriveState& s) { s.faults.push_back(f); }; };

    // Some expected values come from the replies' layout. A 255-character serial comes back as 250
    // because the 254-byte allocation leaves 250 after the 4-byte VPD header. With 40 cipher codes
    // the count byte reads 0x28, but only 32 codes fit in the 48-byte reply after its 16-byte
    // head. Page 0x20 and 0x21 replies carry 0xA0 and 0xA1, the page code with its top bit set.
    const Case cases[] = {
        {"serial", none, serial, 0, "QV-SIM0001"},
        {"serial longer than 250", [](SimDriveState& s) { s.serialNumber.assign(255, 'S'); }, serial, 0, "250"},
        {"serial page shorter than it claims", fault(SimFault::ShortReplyOf(10, 0x12)), serial, 13, ""},
        {"serial page of 3 bytes", fault(SimFault::ShortReplyOf(3, 0x12)), serial, 13, ""},
        {"unit index", [](SimDriveState& s) { s.unitIndex = 3; }, unitIndex, 0, "3"},
        {"unit index, wrong byte 0", fault(SimFault::WrongByte(0, 0x20, 0xA0)), unitIndex, 13, "238"},
        {"unit index, wrong byte 3", fault(SimFault::WrongByte(3, 0x0B, 0xA0)), unitIndex, 13, "238"},
        {"unit index cut before the index", fault(SimFault::ShortReplyOf(4, 0xA0)), unitIndex, 13, "238"},
        {"unit index, command refused", [](SimDriveState& s) { s.supportsUnitQueries = false; }, unitIndex, 13, "238"},
        {"enclosure of two units", [](SimDriveState& s) { s.enclosureUnitCount = 2; }, enclosure, 0, "multi"},
        {"enclosure of one unit", none, enclosure, 0, "single"},
        {"enclosure, other layout", fault(SimFault::WrongByte(5, 3, 0xA3)), enclosure, 0, "single"},
        {"enclosure reply cut short", fault(SimFault::ShortReplyOf(7, 0xA3)), enclosure, 13, "single"},
        {"encryption status", [](SimDriveState& s) { s.encryption.lockState = platform::SimLockState::LockedOut; },
         encryption, 0, "06 20 02 | 12 34 56 78 | 10 20"},
        {"encryption status, 40 ciphers", [](SimDriveState& s) { s.encryption.cipherCodes.assign(40, 0x10); },
         encryption, 0, "00 20 28 | 12 34 56 78 | 32 codes"},
        {"encryption status, wrong signature", fault(SimFault::WrongByte(0, 0x44, 0xC0)), encryption, 13, "EE"},
        {"encryption status, no cipher count", fault(SimFault::ShortReplyOf(15, 0xC0)), encryption, 13, "EE"},
        {"encryption status, cipher list cut",
         [](SimDriveState& s) {
             // Eight cipher codes but a reply cut to 20 bytes: the list ends short of what the
             // count claims, so the whole read fails and the struct is left as it was.
             s.encryption.cipherCodes.assign(8, 0x10);
             s.faults.push_back(SimFault::ShortReplyOf(20, 0xC0));
         },
         encryption, 13, "EE"},
        {"page 0x20 current", none, page20(0), 0, "A0 06 30 00 00 00 00 00"},
        {"page 0x20 changeable", none, page20(1), 0, "A0 06 00 00 02 00 00 00"},
        {"page 0x20, wrong mode data length", fault(SimFault::WrongByte(1, 0x0F, 0x5A)), page20(0), 13,
         "00 00 00 00 00 00 00 00"},
        {"page 0x20, block descriptors", fault(SimFault::WrongByte(7, 0x08, 0x5A)), page20(0), 13,
         "00 00 00 00 00 00 00 00"},
        {"page 0x20, other page", fault(SimFault::WrongByte(8, 0x21, 0x5A)), page20(0), 13, "00 00 00 00 00 00 00 00"},
        {"page 0x20, wrong page length", fault(SimFault::WrongByte(9, 0x07, 0x5A)), page20(0), 13,
         "00 00 00 00 00 00 00 00"},
        {"page 0x20 current without 0x30", fault(SimFault::WrongByte(10, 0x00, 0x5A)), page20(0), 13,
         "00 00 00 00 00 00 00 00"},
        {"page 0x20 changeable with 0x30", fault(SimFault::WrongByte(10, 0x30, 0x5A)), page20(1), 13,
         "00 00 00 00 00 00 00 00"},
        {"page 0x20 cut short", fault(SimFault::ShortReplyOf(15, 0x5A)), page20(0), 13, "00 00 00 00 00 00 00 00"},
        {"page 0x21", none, page21, 0, "A1 0A 30 00 00 01 00 00 00 00 00 00"},
        {"page 0x21, wrong mode data length", fault(SimFault::WrongByte(1, 0x0E, 0x5A)), page21, 13,
         "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"page 0x21, wrong page length", fault(SimFault::WrongByte(9, 0x0B, 0x5A)), page21, 13,
         "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"page 0x21 cut short", fault(SimFault::ShortReplyOf(19, 0x5A)), page21, 13,
         "00 00 00 00 00 00 00 00 00 00 00 00"},
        {"short block descriptor", none, blockDescriptor, 0, "8 512"},
        {"long block descriptor",
         [](SimDriveState& s) { s.modePages.blockDescriptor = platform::SimBlockDescriptor::Long; }, blockDescriptor, 0,
         "16 512"},
        {"no block descriptor",
         [](SimDriveState& s) { s.modePages.blockDescriptor = platform::SimBlockDescriptor::None; }, blockDescriptor, 0,
         "0 -"},
        {"block descriptor cut short", fault(SimFault::ShortReplyOf(14, 0x5A)), blockDescriptor, 0, "malformed"},
        {"anchored unmap", none, provisioning, 0, "00 80 B2 unmap"},
        {"thin provisioned", [](SimDriveState& s) { s.provisioningType = 2; }, provisioning, 0, "00 80 B2 no unmap"},
        {"no provisioning page", [](SimDriveState& s) { s.supportsUnmap = false; }, provisioning, 0, "00 80"},
        {"page list shorter than its count", fault(SimFault::ShortReplyOf(5, 0x12)), provisioning, 0, "malformed"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from an encrypted drive and applies its setup before Use, so its faults
        // and settings are in place when the drive is built.
        SimDriveState state = EncryptedDrive();
        c.setup(state);
        Use(state);
        ScsiCommands commands = Commands();
        const Outcome outcome = c.run(commands);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.value, c.value);
    }
}

TEST_F(SimDriveTest, SynchronousReadsReportDeliveryStatusAndOnlyReturnedBytes)
{
    // An encrypted drive with no faults answers the standard INQUIRY normally.
    Use(EncryptedDrive());
    SyncReply inquiry = Commands().ReadQvInquiryData();
    EXPECT_TRUE(Succeeded(inquiry));
    EXPECT_EQ(inquiry.data.size(), 36u); // the drive's standard data, not the 56 asked for
    // The revision comes from the standard INQUIRY data, and the 36 bytes returned hold it.
    const auto revision = scsi::ParseProductRevision(inquiry.data);
    ASSERT_TRUE(revision);
    EXPECT_EQ(std::string(revision->data(), 4), "1019");

    // A bridge with short standard data has no revision to give.
    SimDriveState shortInquiry = EncryptedDrive();
    // The standard data ends at 32 bytes, before the product revision field at bytes 32 to 35, so
    // the parser has nothing to return although the read succeeded.
    shortInquiry.standardInquiryLength = 32;
    Use(shortInquiry);
    inquiry = Commands().ReadQvInquiryData();
    EXPECT_TRUE(Succeeded(inquiry));
    EXPECT_FALSE(scsi::ParseProductRevision(inquiry.data));

    // CHECK CONDITION is delivered: the caller sees the status and no data.
    SimDriveState refusing = EncryptedDrive();
    // Queues sense key 05 with additional sense code 24 on opcode 0x12, so the INQUIRY is answered
    // with CHECK CONDITION (status 0x02).
    refusing.faults.push_back(SimFault::SenseError(0x05, 0x24, 0x00, 0x12));
    Use(refusing);
    inquiry = Commands().ReadQvInquiryData();
    EXPECT_TRUE(inquiry.delivered);
    EXPECT_EQ(inquiry.scsiStatus, 0x02);
    // No data comes back alongside a CHECK CONDITION.
    EXPECT_TRUE(inquiry.data.empty());

    // A drive that is gone: not delivered, so the caller throws.
    drive->Modify([](SimDriveState& s) { s.removed = true; });
    // Modify changed the already-open drive, so this command finds it removed and the transport
    // reports the device gone.
    inquiry = Commands().ReadQvInquiryData();
    EXPECT_FALSE(inquiry.delivered);
    EXPECT_TRUE(inquiry.transport.deviceGone);
}

TEST_F(SimDriveTest, CapacityOfALargeDrive)
{
    // A default state without encryption is enough for the capacity reads.
    SimDriveState state;
    state.blockCount = kThreeTerabytes;
    Use(state);
    const SyncReply ten = Commands().ReadCapacity10();
    const auto small = scsi::ParseReadCapacity10(ten.data);
    ASSERT_TRUE(small);
    // 5860533168 blocks do not fit in 32 bits, so READ CAPACITY (10) reports 0xFFFFFFFF as the
    // last block, the standard sign to use the 16-byte form.
    EXPECT_EQ(small->lastBlock, 0xFFFFFFFFu);
    EXPECT_EQ(small->blockSize, 512u);

    const SyncReply sixteen = Commands().ReadCapacity16();
    const auto large = scsi::ParseReadCapacity16(sixteen.data);
    ASSERT_TRUE(large);
    // The 16-byte form carries the full last LBA, 5860533167.
    EXPECT_EQ(large->lastBlock, kThreeTerabytes - 1);
    EXPECT_EQ(large->blockSize, 512u);

    // Replies one byte short are rejected: READ CAPACITY (10) needs 4+4 bytes and READ CAPACITY
    // (16) needs 8+4 bytes for the last-block and block-size fields.
    EXPECT_FALSE(scsi::ParseReadCapacity10(std::span(ten.data).first(7)));
    EXPECT_FALSE(scsi::ParseReadCapacity16(std::span(sixteen.data).first(11)));
}

TEST_F(SimDriveTest, LockStateFromTheSynchronousStatusRead)
{
    using platform::SimLockState;
    // Pairs each simulated lock state with the security-state byte it must produce in the status
    // reply.
    const struct {
        SimLockState state;
        uint8_t byte;
    } states[] = {
        {SimLockState::NoLock, 0x00},    {SimLockState::Locked, 0x01},       {SimLockState::Unlocked, 0x02},
        {SimLockState::LockedOut, 0x06}, {SimLockState::LockedOutAlt, 0x07}, {SimLockState::Unknown, 0x05},
    };
    for (const auto& s : states) {
        SimDriveState state = EncryptedDrive();
        state.encryption.lockState = s.state;
        Use(state);
        const SyncReply reply = Commands().ReadEncryptionStatusSync();
        EXPECT_TRUE(Succeeded(reply));
        // ParseSecurityState reads the state byte straight from the raw synchronous reply.
        EXPECT_EQ(scsi::ParseSecurityState(reply.data), std::optional<uint8_t>(s.byte));
    }

    // No encryption: the drive refuses the vendor command; delivered, no state.
    Use(SimDriveState{});
    // A default state has no encryption, so the vendor status read is refused with CHECK CONDITION
    // and the parser finds no state.
    SyncReply reply = Commands().ReadEncryptionStatusSync();
    EXPECT_TRUE(reply.delivered);
    EXPECT_EQ(reply.scsiStatus, 0x02);
    EXPECT_FALSE(scsi::ParseSecurityState(reply.data));

    SimDriveState wrongSignature = EncryptedDrive();
    wrongSignature.encryption.lockState = SimLockState::Locked;
    // Changing byte 0 of the C0 reply leaves the command successful but makes the parser reject
    // the reply, so the parser, not the transport, checks that byte.
    wrongSignature.faults.push_back(SimFault::WrongByte(0, 0x00, 0xC0));
    Use(wrongSignature);
    reply = Commands().ReadEncryptionStatusSync();
    EXPECT_TRUE(Succeeded(reply));
    EXPECT_FALSE(scsi::ParseSecurityState(reply.data));
}

TEST_F(SimDriveTest, KeyResetQuotesTheStatusValue)
{
    SimDriveState state = EncryptedDrive();
    state.encryption.lockState = platform::SimLockState::LockedOut;
    Use(state);
    ScsiCommands commands = Commands();
    scsi::EncryptionStatus status;
    // Reading status first supplies the current key-reset value, which the reset has to quote.
    ASSERT_TRUE(commands.ReadEncryptionStatus(status).Ok());
    const std::vector<uint8_t> key(16, 0x5A);
    // A 16-byte key with cipher 0x10. Afterwards the drive has no lock, holds this key and uses
    // cipher 0x10.
    EXPECT_TRUE(commands.ResetDataEncryptionKey(status.keyResetValue, scsi::KeyResetParameterList(0x10, key)).Ok());
    const SimDriveState after = drive->State();
    EXPECT_EQ(after.encryption.lockState, platform::SimLockState::NoLock);
    EXPECT_EQ(after.encryption.lastKey, key);
    EXPECT_EQ(after.encryption.currentCipher, 0x10);

    // The old key-reset value is stale now.
    const CommandResult stale =
        commands.ResetDataEncryptionKey(status.keyResetValue, scsi::KeyResetParameterList(0x05, {}));
    // Quoting the value read before a successful reset fails with kScsiInvalidData and sense
    // 05/24, so each reset needs a fresh status read.
    EXPECT_EQ(stale.code, kScsiInvalidData);
    EXPECT_EQ(stale.sense.SenseKey(), 0x05);
    EXPECT_EQ(stale.sense.AdditionalSenseCode(), 0x24);
}

TEST_F(SimDriveTest, SanitizingDriveReportsItAndKeepsItsOldStateForAWhile)
{
    SimDriveState state = EncryptedDrive();
    state.encryption.lockState = platform::SimLockState::LockedOut;
    // The drive keeps reporting its old state for two status reads after the sanitize starts.
    state.encryption.sanitizeStatusReads = 2;
    Use(state);
    ScsiCommands commands = Commands();
    scsi::EncryptionStatus status;
    ASSERT_TRUE(commands.ReadEncryptionStatus(status).Ok());
    const CommandResult sanitizing =
        commands.ResetDataEncryptionKey(status.keyResetValue, scsi::KeyResetParameterList(0x01, {}));
    // The reset is answered with not-ready sense 02/04/1B and reported as invalid data.
    EXPECT_EQ(sanitizing.code, kScsiInvalidData);
    EXPECT_EQ(sanitizing.sense.SenseKey(), 0x02);
    EXPECT_EQ(sanitizing.sense.AdditionalSenseCode(), 0x04);
    EXPECT_EQ(sanitizing.sense.Qualifier(), 0x1B);
    EXPECT_EQ(Opcodes(), "C0 C1"); // 04/1B is not a reason to send again
    std::string states;
    // Three reads: the first two still report 06, the state set above, and the third reports 00.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(commands.ReadEncryptionStatus(status).Ok());
        states += Hex(std::span<const uint8_t>(&status.securityState, 1)) + " ";
    }
    EXPECT_EQ(states, "06 06 00 ");
}

TEST_F(SimDriveTest, ModeSelectOfAnUnpaddedLengthIsSentAgainExactly)
{
    const scsi::ModePage20 page20{0x20, 0x06, 0x30, 0x00, 0x02, 0x00, 0x00, 0x00};
    const scsi::ModePage21 page21{0x21, 0x0A, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        bool page21;
        std::function<void(SimDriveState&)> setup;
        std::vector<uint32_t> transfers;
        uint32_t code;
    };
    // The expected transfers follow from the page sizes. Page 0x21 is 20 bytes with its header and
    // is first sent padded to 24. A refusal, from rejectsPaddedTransfers or one queued 05/26/00
    // sense, triggers one exact resend of 20, and a second refusal ends the call with 13. Page
    // 0x20 is 16 bytes, already a multiple of 8, so its refusal is final. A transport time-out is
    // not a refusal and is returned as ETIMEDOUT with no resend.
    const Case cases[] = {
        {"20 bytes, padding refused", true, [](SimDriveState& s) { s.rejectsPaddedTransfers = true; }, {24, 20}, 0},
        {"16 bytes need no padding", false, [](SimDriveState& s) { s.rejectsPaddedTransfers = true; }, {16}, 0},
        {"20 bytes, refused once",
         true,
         [](SimDriveState& s) { s.faults.push_back(SimFault::SenseError(0x05, 0x26, 0x00, 0x55)); },
         {24, 20},
         0},
        {"20 bytes, refused twice",
         true,
         [](SimDriveState& s) { s.faults.push_back(SimFault::SenseError(0x05, 0x26, 0x00, 0x55, 2)); },
         {24, 20},
         13},
        {"16 bytes refused: not repeated",
         false,
         [](SimDriveState& s) { s.faults.push_back(SimFault::SenseError(0x05, 0x26, 0x00, 0x55)); },
         {16},
         13},
        {"20 bytes lost in transport: not repeated",
         true,
         [](SimDriveState& s) { s.faults.push_back(SimFault::Of(SimFaultKind::TimeOut, 0x55)); },
         {24},
         ETIMEDOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriveState state;
        c.setup(state);
        Use(state);
        ScsiCommands commands = Commands();
        const CommandResult r = c.page21 ? commands.WriteModePage21(page21) : commands.WriteModePage20(page20);
        EXPECT_EQ(r.code, c.code);
        std::vector<uint32_t> transfers;
        for (const platform::SimCommandRecord& record : drive->Log())
            transfers.push_back(record.transferLength);
        EXPECT_EQ(transfers, c.transfers);
        if (c.code == 0) {
            // On success the drive must have applied exactly one MODE SELECT, so the refused
            // padded attempt changed nothing.
            EXPECT_EQ(drive->State().modeSelects, 1u);
        }
    }
}

TEST_F(SimDriveTest, UnmapTimeOutGrowsWithTheBlockCount)
{
    // The time-out is 30000 ms plus 1000 for each whole 100,000,000 blocks. So 99999999 stays at
    // 30000, 0x80000000 (2147483648) adds 21 steps for 51000, and 0xFFFFFFFF adds 42 steps for
    // 72000.
    const struct {
        uint32_t blocks;
        unsigned timeoutMs;
    } cases[] = {
        {0, 30000}, {99999999, 30000}, {100000000, 31000}, {0x80000000, 51000}, {0xFFFFFFFF, 72000},
    };
    SimDriveState state;
    // 0x200000000 blocks, so every range starting at LBA 0x100 fits, including the one of
    // 0xFFFFFFFF blocks.
    state.blockCount = 0x200000000;
    Use(state);
    ScsiCommands commands = Commands();
    for (const auto& c : cases)
        EXPECT_TRUE(commands.Unmap(0x100, c.blocks).Ok());
    const std::vector<platform::SimCommandRecord> log = drive->Log();
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].timeoutMs, cases[i].timeoutMs) << cases[i].blocks << " blocks";
    // The drive records each unmapped range, and the last must be the full 32-bit count at 0x100.
    EXPECT_EQ(drive->State().unmapped.back(), (std::pair<uint64_t, uint32_t>{0x100, 0xFFFFFFFF}));

    // A range past the end of the medium is refused by the drive.
    EXPECT_EQ(commands.Unmap(0x1FFFFFFFF, 2).code, kScsiInvalidData);
}

TEST_F(SimDriveTest, ModePageOperationsPauseOnlyAfterAFailure)
{
    struct Case {
        const char* name;
        std::optional<SimFault> fault;
        std::function<CommandResult(ScsiCommands&)> run;
        std::vector<unsigned> sleeps;
    };
    auto read20 = [](ScsiCommands& c) {
        scsi::ModePage20 page{};
        return c.ReadModePage20(0, page);
    };
    auto read21 = [](ScsiCommands& c) {
        scsi::ModePage21 page{};
        return c.ReadModePage21(page);
    };
    auto write20 = [](ScsiCommands& c) { return c.WriteModePage20({0x20, 0x06, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00}); };
    auto write21 = [](ScsiCommands& c) {
        return c.WriteModePage21({0x21, 0x0A, 0x30, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    };
    auto unitIndex = [](ScsiCommands& c) {
        uint8_t index = 0;
        return c.QueryUnitIndex(index);
    };
    const SimFault senseOnSense = SimFault::SenseError(0x05, 0x24, 0x00, 0x5A);
    // The first fault is used once. The 0 passed last makes this refusal repeat on every MODE
    // SELECT, so both the padded and the exact write of page 0x21 fail.
    const SimFault senseOnSelect = SimFault::SenseError(0x05, 0x26, 0x00, 0x55, 0);
    const Case cases[] = {
        {"read 0x20 succeeds", std::nullopt, read20, {}},
        {"read 0x20 refused", senseOnSense, read20, {200}},
        {"read 0x20 malformed", SimFault::WrongByte(9, 0x07, 0x5A), read20, {200}},
        {"read 0x21 succeeds", std::nullopt, read21, {}},
        {"read 0x21 refused", senseOnSense, read21, {200}},
        {"write 0x20 succeeds", std::nullopt, write20, {}},
        {"write 0x20 refused", senseOnSelect, write20, {200}},
        {"write 0x21 succeeds", std::nullopt, write21, {}},
        {"write 0x21 refused twice, one pause", senseOnSelect, write21, {200}},
        {"other commands do not pause", SimFault::SenseError(0x05, 0x24, 0x00, 0xA0), unitIndex, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriveState state;
        if (c.fault)
            state.faults.push_back(*c.fault);
        Use(state);
        // Sleeps are counted from here on because the clock's history is shared by all rows.
        const size_t before = clock.Sleeps().size();
        ScsiCommands commands = Commands();
        const CommandResult r = c.run(commands);
        EXPECT_EQ(r.Ok(), !c.fault.has_value());
        const std::vector<unsigned> all = clock.Sleeps();
        // A failed mode page read or write, including one with a malformed reply, is followed by a
        // single 200 ms pause. Successes and other commands add none.
        EXPECT_EQ(std::vector<unsigned>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sleeps);
    }
}
