/*
 * Simulates a USB bridge's firmware update carried over vendor SCSI commands. Execute checks the
 * framing all four commands share and routes each one. Begin opens a session with the image
 * length, expected CRC and an optional serial. Write appends chunks strictly in order and keeps
 * running CRCs, and Status reports progress. Reset either activates a complete image or restarts
 * the bridge. The first chunk written marks the flash erased, so a restart or power cut before a
 * good image is activated leaves the bridge in its boot-loader identity; every outcome that
 * restarts the bridge sets a re-enumeration and marks the drive removed.
 */
#include "platform/sim/SimBridgeFlash.h"

#include "platform/BigEndian.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The wire (modules/reference/README.md, "Device protocol").
constexpr uint8_t kOpFlashBegin = 0xE0;
constexpr uint8_t kOpFlashWrite = 0xE1;
constexpr uint8_t kOpFlashStatus = 0xE2;
constexpr uint8_t kOpBridgeReset = 0xE3;
constexpr uint8_t kSignature = 0x51;
constexpr size_t kBeginListSize = 48;
constexpr size_t kStatusReplySize = 16;
constexpr uint32_t kMaxChunk = 64u * 1024;
// The 64-byte header plus 16 MiB of payload.
constexpr uint32_t kMaxImage = 64 + (16u << 20);

// The image header (modules/reference/README.md, "Image format").
constexpr size_t kHeaderSize = 64;
constexpr uint8_t kMagic[4] = {'Q', 'V', 'F', 'W'};
constexpr char kFamily[8] = {'Q', 'V', 'R', 'E', 'F', 'B', 'R', '1'};

constexpr uint8_t kIllegalRequest = 0x05;

// CRC-32 (IEEE 802.3) continued from the CRC of the bytes before these;
// zlib's, as fast as a bridge's CRC unit keeps pace with the USB link, so
// the simulated transfer costs what a real one costs the host.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous = 0)
{
    // Passing the previous CRC continues it, so Crc32(b, Crc32(a)) equals the CRC of a followed by
    // b; this lets Write checksum each chunk as it arrives.
    return static_cast<uint32_t>(::crc32_z(previous, bytes.data(), bytes.size()));
}

// Reads fixed-width text and drops trailing spaces and NULs; a field that is all blanks gives an
// empty string.
std::string Field(std::span<const uint8_t> b, size_t at, size_t width)
{
    std::string text(reinterpret_cast<const char*>(b.data() + at), width);
    const size_t end = text.find_last_not_of(std::string(" \0", 2));
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

SimBridgeFlash::Answer InvalidFieldInCdb()
{
    return SimBridgeFlash::Answer::Check(kIllegalRequest, 0x24, 0x00);
}

SimBridgeFlash::Answer SequenceError()
{
    return SimBridgeFlash::Answer::Check(kIllegalRequest, 0x2C, 0x00);
}

} // namespace

SimBridgeFlash::Answer SimBridgeFlash::Answer::Check(uint8_t key, uint8_t asc, uint8_t ascq)
{
    Answer a;
    a.good = false;
    a.senseKey = key;
    a.asc = asc;
    a.ascq = ascq;
    return a;
}

bool SimBridgeFlash::IsFlashOpcode(uint8_t opcode)
{
    // The four opcodes are consecutive, so one range check covers them.
    return opcode >= kOpFlashBegin && opcode <= kOpBridgeReset;
}

ScsiDirection SimBridgeFlash::DirectionOf(uint8_t opcode)
{
    switch (opcode) {
    case kOpFlashBegin:
    case kOpFlashWrite:
        return ScsiDirection::ToDevice;
    case kOpFlashStatus:
        return ScsiDirection::FromDevice;
    default:
        return ScsiDirection::None;
    }
}

SimBridgeFlash::Answer SimBridgeFlash::Execute(std::span<const uint8_t> cdb, std::span<const uint8_t> data,
                                               SimDriveState& state)
{
    // Every command must be a 10-byte CDB with the signature in byte 1 and a zero last byte;
    // anything else is refused before the opcode is looked at, and any opcode past the first three
    // goes to Reset.
    if (cdb.size() != 10 || cdb[1] != kSignature || cdb[9] != 0)
        return InvalidFieldInCdb();
    switch (cdb[0]) {
    case kOpFlashBegin:
        return Begin(cdb, data);
    case kOpFlashWrite:
        return Write(cdb, data, state);
    case kOpFlashStatus:
        return Status(cdb);
    default:
        return Reset(cdb, state);
    }
}

SimBridgeFlash::Answer SimBridgeFlash::Begin(std::span<const uint8_t> cdb, std::span<const uint8_t> data)
{
    // Bytes 2..6 must be zero, and the parameter list length in bytes 7..8 must be exactly 48.
    if (LoadBe(cdb, 2, 5) != 0 || LoadBe(cdb, 7, 2) != kBeginListSize)
        return InvalidFieldInCdb();
    if (data.size() < kBeginListSize)
        return Answer::Check(kIllegalRequest, 0x1A, 0x00); // parameter list length error
    const uint32_t length = LoadBe(data, 0, 4);
    const uint8_t flags = data[8];
    // Only bit 0 of flags may be set, and the image must be longer than its header: a length of 64
    // is refused, 65 accepted.
    if (length <= kHeaderSize || length > kMaxImage || (flags & 0xFE) != 0)
        return Answer::Check(kIllegalRequest, 0x26, 0x00);
    // A new Begin discards any session in progress, received bytes included, but leaves m_erased
    // set, so the erase done by an abandoned session still counts.
    EndSession();
    m_session = true;
    m_length = length;
    m_crc = LoadBe(data, 4, 4);
    if ((flags & 0x01) != 0) {
        // Bytes 16..47 carry the serial, cut at the first NUL; 32 bytes with no NUL give a
        // 32-character serial.
        const auto serial = data.subspan(16, 32);
        m_identity = std::string(serial.begin(), std::find(serial.begin(), serial.end(), 0));
    }
    Answer a;
    a.taken = kBeginListSize;
    return a;
}

SimBridgeFlash::Answer SimBridgeFlash::Write(std::span<const uint8_t> cdb, std::span<const uint8_t> data,
                                             SimDriveState& state)
{
    if (!m_session)
        return SequenceError();
    const uint32_t offset = LoadBe(cdb, 2, 4);
    const uint32_t length = LoadBe(cdb, 6, 3);
    // Chunks arrive in order, each as long as the CDB says.
    if (offset != m_received.size() || length == 0 || length > kMaxChunk || length != data.size() ||
        length > m_length - m_received.size())
        return InvalidFieldInCdb();
    // From the first accepted chunk until activation, a restart or power cut loses the firmware.
    m_erased = true;
    // Both checksums the restart checks are kept up to date as the bytes
    // arrive, as the bridge's hardware CRC unit does.
    const size_t headerPart =
        m_received.size() < kHeaderSize ? std::min(kHeaderSize - m_received.size(), data.size()) : 0;
    m_received.insert(m_received.end(), data.begin(), data.end());
    m_receivedCrc = Crc32(data, m_receivedCrc);
    m_payloadCrc = Crc32(data.subspan(headerPart), m_payloadCrc);
    ++m_sessionChunks;
    ++state.bridge.chunksWritten;
    // The cut counts chunks of the current session, not chunksWritten, and is cleared before it
    // fires so it happens only once.
    if (state.bridge.powerCutAfterChunks != 0 && m_sessionChunks == state.bridge.powerCutAfterChunks) {
        // The chunk made it to the flash; the power goes right after.
        state.bridge.powerCutAfterChunks = 0;
        PowerCut(state);
    }
    Answer a;
    a.busyMs = m_chunkWriteMs;
    return a;
}

SimBridgeFlash::Answer SimBridgeFlash::Status(std::span<const uint8_t> cdb) const
{
    if (LoadBe(cdb, 2, 5) != 0)
        return InvalidFieldInCdb();
    std::vector<uint8_t> reply(kStatusReplySize, 0);
    StoreBe(reply, 0, static_cast<uint32_t>(m_received.size()), 4);
    StoreBe(reply, 4, m_receivedCrc, 4);
    // State byte: 0 with no session, 1 while bytes are still missing, 2 once the whole image has
    // arrived.
    reply[8] = !m_session ? 0 : (m_received.size() == m_length ? 2 : 1);
    // The reply is cut to the allocation length in bytes 7..8, so 0 gives an empty reply and
    // anything over 16 still gives 16.
    reply.resize(std::min<size_t>(reply.size(), LoadBe(cdb, 7, 2)));
    Answer a;
    a.data = std::move(reply);
    return a;
}

SimBridgeFlash::Answer SimBridgeFlash::Reset(std::span<const uint8_t> cdb, SimDriveState& state)
{
    // Action 0 restarts and action 1 activates; the remaining bytes must be zero.
    const uint8_t action = cdb[2];
    if (action > 1 || LoadBe(cdb, 3, 4) != 0 || LoadBe(cdb, 7, 2) != 0)
        return InvalidFieldInCdb();
    if (action == 1) {
        // Activation needs a session that holds every byte of the image.
        if (!m_session || m_received.size() != m_length)
            return SequenceError();
        if (!Activate(state))
            return Answer::Check(kIllegalRequest, 0x26, 0x00);
        return {};
    }
    // A plain restart: without firmware after an erase that no good image followed.
    if (m_erased && !state.bridge.noFirmware) {
        LoseFirmware(state);
        return {};
    }
    // With the flash not erased, or the firmware already gone, the bridge only drops off the bus
    // for the re-enumeration time and keeps its identity.
    SimReenumeration again;
    again.offBusMs = state.bridge.reenumerationMs;
    state.bridge.reenumeration = again;
    state.removed = true;
    return {};
}

bool SimBridgeFlash::Activate(SimDriveState& state)
{
    const std::span<const uint8_t> image = m_received;
    // Checks, in order: the CRC from Begin over all bytes, the magic, the 16-bit fields at 4 and 6
    // (1 and the header size), the family, the header's own CRC over its first 60 bytes, the
    // payload length and the payload CRC. Any mismatch leaves the session as it was.
    if (m_receivedCrc != m_crc || image.size() < kHeaderSize || std::memcmp(image.data(), kMagic, 4) != 0 ||
        LoadBe(image, 4, 2) != 1 || LoadBe(image, 6, 2) != kHeaderSize ||
        std::memcmp(image.data() + 8, kFamily, 8) != 0 || Crc32(image.first(60)) != LoadBe(image, 60, 4) ||
        LoadBe(image, 48, 4) != image.size() - kHeaderSize || m_payloadCrc != LoadBe(image, 52, 4))
        return false;
    // Versions 1..9999 become a four-digit revision, so 42 gives "0042".
    const uint32_t version = LoadBe(image, 16, 4);
    const std::string vendor = Field(image, 24, 8);
    const std::string product = Field(image, 32, 16);
    if (version == 0 || version > 9999 || vendor.empty() || product.empty())
        return false;

    char revision[8];
    std::snprintf(revision, sizeof revision, "%04u", version);
    state.revision = revision;
    state.vendor = vendor;
    state.product = product;
    state.bridge.noFirmware = false;
    // The bridge comes back with the ids from header bytes 20..23, and with the serial from Begin
    // if one was sent; otherwise serialNumber is left unchanged.
    SimReenumeration again;
    again.vendorId = static_cast<uint16_t>(LoadBe(image, 20, 2));
    again.productId = static_cast<uint16_t>(LoadBe(image, 22, 2));
    if (m_identity) {
        state.serialNumber = *m_identity;
        again.serial = *m_identity;
    }
    again.offBusMs = state.bridge.reenumerationMs;
    state.bridge.reenumeration = again;
    ++state.bridge.activations;
    state.removed = true;
    // m_running keeps the image now in use before EndSession drops the received copy.
    m_running = m_received;
    EndSession();
    m_erased = false;
    return true;
}

void SimBridgeFlash::PowerCut(SimDriveState& state)
{
    ++state.bridge.powerCuts;
    // A cut after an erase that no good image followed loses the firmware; otherwise only the
    // session is lost and the bridge re-enumerates unchanged.
    if (m_erased) {
        LoseFirmware(state);
        return;
    }
    EndSession();
    SimReenumeration again;
    again.offBusMs = state.bridge.reenumerationMs;
    state.bridge.reenumeration = again;
    state.removed = true;
}

void SimBridgeFlash::EndSession()
{
    m_session = false;
    m_length = 0;
    m_crc = 0;
    m_identity.reset();
    m_sessionChunks = 0;
    m_received.clear();
    m_receivedCrc = 0;
    m_payloadCrc = 0;
}

// Puts the drive in its boot-loader identity with the bridge family's default ids and serial,
// forgets the running image and ends any session.
void SimBridgeFlash::LoseFirmware(SimDriveState& state)
{
    EndSession();
    m_erased = false;
    m_running.clear();
    state.bridge.noFirmware = true;
    state.vendor = kSimBootLoaderVendor;
    state.product = kSimBootLoaderProduct;
    state.revision = kSimBootLoaderRevision;
    state.serialNumber = kSimBridgeDefaultSerial;
    SimReenumeration again;
    again.vendorId = SimBridgeDefaultVendorId(state.bridge.family);
    again.productId = SimBridgeDefaultProductId(state.bridge.family);
    again.serial = kSimBridgeDefaultSerial;
    again.offBusMs = state.bridge.reenumerationMs;
    state.bridge.reenumeration = again;
    state.removed = true;
}

} // namespace platform
