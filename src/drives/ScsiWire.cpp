/*
 * Builds the byte images of the drive commands and parses their replies. CDB builders pass their
 * bytes to MakeCdb, which fills a zeroed 16-byte Cdb and records how many bytes count.
 * Parameter-list builders lay out fixed-size arrays with the BigEndian stores. Parsers check a
 * reply's length and marker bytes before reading a field, and return std::nullopt when either
 * check fails. Nothing here keeps state between calls.
 */
#include "drives/ScsiWire.h"

#include "framework/ProgramException.h"

#include <algorithm>
#include <initializer_list>

namespace scsi {

namespace {

// The unused tail of bytes stays zero from Cdb's value-initialised array. Each caller here passes
// 6, 10, 12 or 16 bytes, all within the 16-byte array.
Cdb MakeCdb(std::initializer_list<uint8_t> bytes)
{
    Cdb cdb;
    std::copy(bytes.begin(), bytes.end(), cdb.bytes.begin());
    cdb.length = static_cast<uint8_t>(bytes.size());
    return cdb;
}

// High and Low split a 16-bit allocation length into its big-endian CDB bytes; 254 gives 0x00 then
// 0xFE.
uint8_t High(uint16_t v)
{
    return static_cast<uint8_t>(v >> 8);
}

uint8_t Low(uint16_t v)
{
    return static_cast<uint8_t>(v & 0xFF);
}

// Size of the ten-byte mode commands' parameter header, which comes before any block descriptor or
// page.
constexpr size_t kModeHeaderLength = 8;
constexpr size_t kMaxSerialCharacters = 250;

} // namespace

Cdb InquiryStandardCdb()
{
    return MakeCdb({kOpInquiry, 0x00, 0x00, 0x00, static_cast<uint8_t>(kStandardInquiryLength), 0x00});
}

// Byte 1 = 0x01 asks for the VPD page named in byte 2 rather than standard data; the length goes
// in bytes 3 and 4.
Cdb InquiryVpdCdb(uint8_t page, uint16_t length)
{
    return MakeCdb({kOpInquiry, 0x01, page, High(length), Low(length), 0x00});
}

Cdb ReadCapacity10Cdb()
{
    return MakeCdb({kOpReadCapacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

Cdb ReadCapacity16Cdb()
{
    // Byte 1 carries service action 0x10, and StoreBe32 writes the allocation length of 32 into
    // bytes 10 to 13.
    Cdb cdb = MakeCdb({kOpServiceActionIn16, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    StoreBe32(cdb.bytes, 10, kReadCapacity16Length);
    return cdb;
}

Cdb ModeSense10Cdb(uint8_t page, uint8_t pageControl, uint16_t length)
{
    // The page code takes the low six bits and the page control the top two: page 0x20 with
    // changeable values (1) gives 0x40 | 0x20 = 0x60.
    const uint8_t flags = page == kModePageAll ? 0x10 : 0x08;
    const auto pageByte = static_cast<uint8_t>((pageControl & 0x03) << 6 | (page & 0x3F));
    return MakeCdb({kOpModeSense10, flags, pageByte, 0, 0, 0, 0, High(length), Low(length), 0});
}

Cdb ModeSelect10Cdb(uint16_t length)
{
    return MakeCdb({kOpModeSelect10, 0x11, 0, 0, 0, 0, 0, High(length), Low(length), 0});
}

Cdb FormatUnitCdb()
{
    return MakeCdb({kOpFormatUnit, 0, 0, 0, 0, 0});
}

Cdb UnmapCdb()
{
    // The 24-byte list length fits in byte 8 alone, so byte 7 stays zero.
    return MakeCdb({kOpUnmap, 0x01, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(kUnmapParameterLength), 0});
}

Cdb StartStopUnitCdb()
{
    return MakeCdb({kOpStartStopUnit, 0x01, 0, 0, 0x01, 0});
}

Cdb EncryptionStatusCdb()
{
    return MakeCdb({kOpEncryptionStatus, kEncryptionSignature, 0, 0, 0, 0, 0, 0,
                    static_cast<uint8_t>(kEncryptionStatusLength), 0});
}

Cdb ResetEncryptionKeyCdb(const std::array<uint8_t, 4>& keyResetValue, uint16_t length)
{
    return MakeCdb({kOpResetEncryptionKey, 0xE3, keyResetValue[0], keyResetValue[1], keyResetValue[2], keyResetValue[3],
                    0, High(length), Low(length), 0});
}

Cdb EnclosureUnitQueryCdb()
{
    return MakeCdb(
        {kOpEnclosureUnitQuery, 0x1F, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(kEnclosureUnitLength), 0, 0});
}

Cdb UnitIndexQueryCdb()
{
    return MakeCdb({kOpUnitIndexQuery, 0x00, 0xF8, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(kUnitIndexLength), 0, 0});
}

// Layout: bytes 0-1 hold 22 (the bytes after themselves), bytes 2-3 hold 16 (one descriptor),
// bytes 4-7 are zero, the start block goes in 8-15, the count in 16-19, and 20-23 are zero.
std::array<uint8_t, kUnmapParameterLength> UnmapParameterList(uint64_t firstBlock, uint32_t blockCount)
{
    std::array<uint8_t, kUnmapParameterLength> list{};
    StoreBe16(list, 0, kUnmapParameterLength - 2);
    StoreBe16(list, 2, 16);
    StoreBe64(list, 8, firstBlock);
    StoreBe32(list, 16, blockCount);
    return list;
}

// Adds one second per whole 100,000,000 blocks to 30: 250,000,000 blocks give 32 s, and the
// largest count, 4,294,967,295, gives 72 s.
unsigned UnmapTimeoutSeconds(uint32_t blockCount)
{
    return 30 + blockCount / 100000000u;
}

std::array<uint8_t, kModePage20Length> ModePage20ParameterList(const ModePage20& page)
{
    std::array<uint8_t, kModePage20Length> list{};
    // The page fills bytes 8 to 15, exactly to the end of the 16-byte list.
    std::copy(page.begin(), page.end(), list.begin() + kModeHeaderLength);
    return list;
}

std::array<uint8_t, kModePage21Length> ModePage21ParameterList(const ModePage21& page)
{
    std::array<uint8_t, kModePage21Length> list{};
    std::copy(page.begin(), page.end(), list.begin() + kModeHeaderLength);
    return list;
}

std::array<uint8_t, 16> BlockSizeParameterList(uint32_t blockSize)
{
    std::array<uint8_t, 16> list{};
    // Byte 7 is the low byte of the block descriptor length (8). The descriptor spans bytes 8-15,
    // byte 12 is zero, and the block length goes in 13-15, so 4096 is stored as 0x00 0x10 0x00.
    list[7] = 8;
    StoreBe32(list, 8, 0xFFFFFFFF);
    StoreBe24(list, 13, blockSize);
    return list;
}

std::vector<uint8_t> KeyResetParameterList(uint8_t cipher, std::span<const uint8_t> key)
{
    // Any key length other than 0, 16 or 32 bytes throws before a list is built.
    if (!key.empty() && key.size() != 16 && key.size() != 32)
        ThrowAssertion("ScsiWire", __LINE__);
    std::vector<uint8_t> list(8 + key.size(), 0);
    list[0] = kEncryptionSignature;
    list[3] = key.empty() ? 0x00 : 0x01;
    list[4] = cipher;
    // Key length in bits: a 32-byte key stores 256, an empty key stores 0 and gives an 8-byte
    // list.
    StoreBe16(list, 6, static_cast<uint16_t>(key.size() * 8));
    std::copy(key.begin(), key.end(), list.begin() + 8);
    return list;
}

std::optional<std::array<char, 4>> ParseProductRevision(std::span<const uint8_t> reply)
{
    if (reply.size() < 36)
        return std::nullopt;
    return std::array<char, 4>{static_cast<char>(reply[32]), static_cast<char>(reply[33]), static_cast<char>(reply[34]),
                               static_cast<char>(reply[35])};
}

std::optional<std::string> ParseUnitSerialNumber(std::span<const uint8_t> reply)
{
    if (reply.size() < 4)
        return std::nullopt;
    // The cap is applied before the size check: a page claiming 255 characters in a 254-byte reply
    // needs only 4 + 250 bytes and yields 250 characters.
    const size_t length = std::min<size_t>(reply[3], kMaxSerialCharacters);
    if (reply.size() < 4 + length)
        return std::nullopt;
    return std::string(reply.begin() + 4, reply.begin() + 4 + static_cast<std::ptrdiff_t>(length));
}

std::optional<std::vector<uint8_t>> ParseSupportedVpdPages(std::span<const uint8_t> reply)
{
    // A count of zero gives an empty list rather than nullopt.
    if (reply.size() < 4 || reply.size() < 4u + reply[3])
        return std::nullopt;
    return std::vector<uint8_t>(reply.begin() + 4, reply.begin() + 4 + reply[3]);
}

std::optional<bool> ParseSupportsAnchoredUnmap(std::span<const uint8_t> reply)
{
    if (reply.size() < 7 || reply[1] != kPageBlockProvisioning)
        return std::nullopt;
    // Both bits of the 0x82 mask must be set, and the low three bits of byte 6 must equal 1
    // exactly.
    return (reply[5] & 0x82) == 0x82 && (reply[6] & 0x07) == 1;
}

std::optional<Capacity> ParseReadCapacity10(std::span<const uint8_t> reply)
{
    if (reply.size() < kReadCapacity10Length)
        return std::nullopt;
    // The 32-bit last block is widened to 64 bits, and any value, 0xFFFFFFFF included, is returned
    // as it came.
    return Capacity{LoadBe32(reply, 0), LoadBe32(reply, 4)};
}

std::optional<Capacity> ParseReadCapacity16(std::span<const uint8_t> reply)
{
    // Only the first 12 of the 32 requested bytes are needed: last block in 0-7, block size in
    // 8-11.
    if (reply.size() < 12)
        return std::nullopt;
    return Capacity{LoadBe64(reply, 0), LoadBe32(reply, 8)};
}

std::optional<EncryptionStatus> ParseEncryptionStatus(std::span<const uint8_t> reply)
{
    if (reply.size() < 16 || reply[0] != kEncryptionSignature)
        return std::nullopt;
    EncryptionStatus status;
    status.securityState = reply[3];
    status.currentCipher = reply[4];
    std::copy_n(reply.begin() + 8, 4, status.keyResetValue.begin());
    status.cipherCount = reply[15];
    // The check uses the capped count: a count of 40 in a 48-byte reply needs 16 + 32 = 48 bytes
    // and passes, copying 32 codes.
    const size_t listed = std::min<size_t>(status.cipherCount, kMaxCipherCodes);
    if (reply.size() < 16 + listed)
        return std::nullopt;
    status.cipherCodes.assign(reply.begin() + 16, reply.begin() + 16 + static_cast<std::ptrdiff_t>(listed));
    return status;
}

std::optional<uint8_t> ParseSecurityState(std::span<const uint8_t> reply)
{
    if (reply.size() < 4 || reply[0] != kEncryptionSignature)
        return std::nullopt;
    return reply[3];
}

std::optional<bool> ParseIsMultiUnitEnclosure(std::span<const uint8_t> reply)
{
    if (reply.size() < 8)
        return std::nullopt;
    // A reply of 8 or more bytes whose markers differ gives false, not nullopt.
    return reply[0] == 0x31 && reply[5] == 2 && reply[6] == 1 && reply[7] > 1;
}

std::optional<uint8_t> ParseUnitIndex(std::span<const uint8_t> reply)
{
    if (reply.size() < 5 || reply[0] != 0x21 || reply[3] != 0x0C)
        return std::nullopt;
    return reply[4];
}

std::optional<ModePage20> ParseModePage20(std::span<const uint8_t> reply, uint8_t pageControl)
{
    if (reply.size() < kModePage20Length)
        return std::nullopt;
    const std::span<const uint8_t> page = reply.subspan(kModeHeaderLength);
    // Any page control other than changeable expects 0x30.
    const uint8_t expectedByte2 = pageControl == kPageControlChangeable ? 0x00 : 0x30;
    // Byte 1 must be 0x0E, the 14 bytes after the two-byte length field of a 16-byte reply. Byte 7
    // must be 0 because no block descriptor may sit before the page. Page byte 1 must be 6, the
    // page bytes after its two-byte head.
    if (reply[1] != 0x0E || reply[7] != 0 || (page[0] & 0x3F) != kModePage20 || page[1] != 6 ||
        page[2] != expectedByte2)
        return std::nullopt;
    ModePage20 out;
    std::copy_n(page.begin(), out.size(), out.begin());
    return out;
}

std::optional<ModePage21> ParseModePage21(std::span<const uint8_t> reply)
{
    if (reply.size() < kModePage21Length)
        return std::nullopt;
    const std::span<const uint8_t> page = reply.subspan(kModeHeaderLength);
    // As for page 0x20, scaled to a 20-byte reply: 0x12 = 20 − 2 and page length 0x0A = 12 − 2.
    if (reply[1] != 0x12 || reply[7] != 0 || (page[0] & 0x3F) != kModePage21 || page[1] != 0x0A || page[2] != 0x30)
        return std::nullopt;
    ModePage21 out;
    std::copy_n(page.begin(), out.size(), out.begin());
    return out;
}

std::optional<ModeBlockDescriptor> ParseModeBlockDescriptor(std::span<const uint8_t> reply)
{
    if (reply.size() < kModeHeaderLength)
        return std::nullopt;
    ModeBlockDescriptor out;
    out.descriptorLength = LoadBe16(reply, 6);
    // With no descriptor the block length stays absent, and no further length check is made.
    if (out.descriptorLength == 0)
        return out;
    const bool longDescriptor = (reply[4] & 0x01) != 0;
    // A long descriptor starts at byte 8 with its block length at bytes 20-23. A short one keeps
    // its block length at bytes 13-15.
    if (longDescriptor) {
        if (reply.size() < 24)
            return std::nullopt;
        out.blockLength = LoadBe32(reply, 20);
    } else {
        if (reply.size() < 16)
            return std::nullopt;
        out.blockLength = LoadBe24(reply, 13);
    }
    return out;
}

} // namespace scsi
