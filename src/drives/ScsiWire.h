// The drive's SCSI command set on the wire, declared once: opcodes, the CDB
// of every command the updater sends, the parameter lists it builds and the
// parsers of the replies it reads. Multi-byte fields are big-endian. Every
// parser takes exactly the bytes the drive returned and gives nothing back
// (std::nullopt) when they do not hold the fields it needs, so no caller ever
// reads past a short reply.
#pragma once

#include "platform/BigEndian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace scsi {

// Big-endian fields (platform/BigEndian.h), as the wire code names them.
using platform::LoadBe16;
using platform::LoadBe24;
using platform::LoadBe32;
using platform::LoadBe64;
using platform::StoreBe;
using platform::StoreBe16;
using platform::StoreBe24;
using platform::StoreBe32;
using platform::StoreBe64;

// Opcodes.
inline constexpr uint8_t kOpFormatUnit = 0x04;
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kOpStartStopUnit = 0x1B;
inline constexpr uint8_t kOpReadCapacity10 = 0x25;
inline constexpr uint8_t kOpUnmap = 0x42;
inline constexpr uint8_t kOpModeSelect10 = 0x55;
inline constexpr uint8_t kOpModeSense10 = 0x5A;
inline constexpr uint8_t kOpServiceActionIn16 = 0x9E;  // READ CAPACITY (16) is service action 0x10
inline constexpr uint8_t kOpUnitIndexQuery = 0xA0;     // vendor
inline constexpr uint8_t kOpEnclosureUnitQuery = 0xA3; // vendor
inline constexpr uint8_t kOpEncryptionStatus = 0xC0;   // vendor
inline constexpr uint8_t kOpResetEncryptionKey = 0xC1; // vendor

// Sense keys and codes the command layer acts on.
inline constexpr uint8_t kSenseKeyNotReady = 0x02;
inline constexpr uint8_t kSenseKeyIllegalRequest = 0x05;
inline constexpr uint8_t kAscNotReady = 0x04;
inline constexpr uint8_t kAscqBecomingReady = 0x01;
inline constexpr uint8_t kAscqInitializingCommandRequired = 0x02;
inline constexpr uint8_t kAscqSanitizeInProgress = 0x1B;

// Data lengths of the fixed-size commands.
inline constexpr uint16_t kStandardInquiryLength = 56;
inline constexpr uint16_t kReadCapacity10Length = 8;
inline constexpr uint16_t kReadCapacity16Length = 32;
inline constexpr uint16_t kEncryptionStatusLength = 48;
inline constexpr uint16_t kEnclosureUnitLength = 88;
inline constexpr uint16_t kUnitIndexLength = 16;
inline constexpr uint16_t kUnmapParameterLength = 24;
inline constexpr uint16_t kModePage20Length = 16; // 8-byte header + 8-byte page
inline constexpr uint16_t kModePage21Length = 20; // 8-byte header + 12-byte page
inline constexpr uint16_t kAllPagesLength = 24;   // header + block descriptor
inline constexpr uint16_t kSerialNumberPageLength = 254;

inline constexpr uint8_t kPageUnitSerialNumber = 0x80;
inline constexpr uint8_t kPageSupportedVpd = 0x00;
inline constexpr uint8_t kPageBlockProvisioning = 0xB2;
inline constexpr uint8_t kModePageAll = 0x3F;
inline constexpr uint8_t kModePage20 = 0x20;
inline constexpr uint8_t kModePage21 = 0x21;
inline constexpr uint8_t kPageControlCurrent = 0;
inline constexpr uint8_t kPageControlChangeable = 1;

inline constexpr uint8_t kEncryptionSignature = 0x45;
inline constexpr size_t kMaxCipherCodes = 32;

// A command descriptor block: up to 16 bytes, the rest zero.
struct Cdb {
    std::array<uint8_t, 16> bytes{};
    uint8_t length = 0;

    std::span<const uint8_t> Bytes() const { return {bytes.data(), length}; }
    uint8_t Opcode() const { return bytes[0]; }
    bool operator==(const Cdb&) const = default;
};

Cdb InquiryStandardCdb();
Cdb InquiryVpdCdb(uint8_t page, uint16_t length);
Cdb ReadCapacity10Cdb();
Cdb ReadCapacity16Cdb();
// DBD for a single page; LLBAA instead when all pages (0x3F) are asked for,
// since then the block descriptor is what the caller wants.
Cdb ModeSense10Cdb(uint8_t page, uint8_t pageControl, uint16_t length);
Cdb ModeSelect10Cdb(uint16_t length); // PF and SP set
Cdb FormatUnitCdb();
Cdb UnmapCdb();         // ANCHOR set, one 24-byte parameter list
Cdb StartStopUnitCdb(); // IMMED and START set
Cdb EncryptionStatusCdb();
Cdb ResetEncryptionKeyCdb(const std::array<uint8_t, 4>& keyResetValue, uint16_t length);
Cdb EnclosureUnitQueryCdb();
Cdb UnitIndexQueryCdb();

// UNMAP of one range of blocks; a big range needs a longer time-out.
std::array<uint8_t, kUnmapParameterLength> UnmapParameterList(uint64_t firstBlock, uint32_t blockCount);
unsigned UnmapTimeoutSeconds(uint32_t blockCount);

using ModePage20 = std::array<uint8_t, 8>;
using ModePage21 = std::array<uint8_t, 12>;

// MODE SELECT lists: an all-zero 8-byte header, then the page as given.
std::array<uint8_t, kModePage20Length> ModePage20ParameterList(const ModePage20& page);
std::array<uint8_t, kModePage21Length> ModePage21ParameterList(const ModePage21& page);
// MODE SELECT list that asks for a new logical block size: a header with one
// 8-byte block descriptor (all blocks, the new size).
std::array<uint8_t, 16> BlockSizeParameterList(uint32_t blockSize);

// The key-reset parameter list: 8 header bytes and the key (none, 16 or 32
// bytes); the command sends exactly its size.
std::vector<uint8_t> KeyResetParameterList(uint8_t cipher, std::span<const uint8_t> key);

// Standard INQUIRY: the product revision level, bytes 32 to 35.
std::optional<std::array<char, 4>> ParseProductRevision(std::span<const uint8_t> reply);

// VPD page 0x80: the serial number's length in byte 3 (at most 250 are
// taken), its characters from byte 4. A page that claims more characters than
// came back is malformed.
std::optional<std::string> ParseUnitSerialNumber(std::span<const uint8_t> reply);

// VPD page 0x00: the page codes listed from byte 4 (count in byte 3).
std::optional<std::vector<uint8_t>> ParseSupportedVpdPages(std::span<const uint8_t> reply);

// VPD page 0xB2: true when the drive takes anchored UNMAP (LBPU and ANC_SUP
// set) on resource-provisioned storage.
std::optional<bool> ParseSupportsAnchoredUnmap(std::span<const uint8_t> reply);

struct Capacity {
    uint64_t lastBlock = 0;
    uint32_t blockSize = 0;
};
std::optional<Capacity> ParseReadCapacity10(std::span<const uint8_t> reply);
std::optional<Capacity> ParseReadCapacity16(std::span<const uint8_t> reply);

struct EncryptionStatus {
    uint8_t securityState = 0;              // byte 3
    uint8_t currentCipher = 0;              // byte 4
    std::array<uint8_t, 4> keyResetValue{}; // bytes 8 to 11
    uint8_t cipherCount = 0;                // byte 15, as the drive gave it (may exceed 32)
    std::vector<uint8_t> cipherCodes;       // the first min(count, 32) codes from byte 16
};
// Needs the 0x45 signature in byte 0 and every byte up to the last cipher
// code it lists.
std::optional<EncryptionStatus> ParseEncryptionStatus(std::span<const uint8_t> reply);
// Byte 3 alone, for the lock-state read: needs the signature and 4 bytes.
std::optional<uint8_t> ParseSecurityState(std::span<const uint8_t> reply);

// Enclosure unit query: a unit of a multi-unit enclosure answers byte 0 =
// 0x31, byte 5 = 2, byte 6 = 1 and more than one unit in byte 7.
std::optional<bool> ParseIsMultiUnitEnclosure(std::span<const uint8_t> reply);
// Unit index query: byte 0 = 0x21 and byte 3 = 0x0C, the index in byte 4.
std::optional<uint8_t> ParseUnitIndex(std::span<const uint8_t> reply);

// MODE SENSE replies of the vendor pages with their header checks; the page
// bytes follow the 8-byte header. Page 0x20 reads as changeable values carry
// 0 in page byte 2, current values 0x30.
std::optional<ModePage20> ParseModePage20(std::span<const uint8_t> reply, uint8_t pageControl);
std::optional<ModePage21> ParseModePage21(std::span<const uint8_t> reply);

// MODE SENSE of all pages: the block descriptor length and the block length
// it gives (long descriptor when header byte 4 bit 0 is set).
struct ModeBlockDescriptor {
    uint16_t descriptorLength = 0;
    std::optional<uint32_t> blockLength; // absent when there is no descriptor
};
std::optional<ModeBlockDescriptor> ParseModeBlockDescriptor(std::span<const uint8_t> reply);

} // namespace scsi
