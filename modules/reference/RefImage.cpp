/*
 * Writes and checks firmware images made of a fixed-size header followed by the payload.
 * BuildImage fills the header big-endian through PutBe, stores the payload's CRC, then the CRC of
 * every header byte before the header CRC field, and appends the payload. ParseImage runs its
 * checks in a fixed order (length, mark, format and header size, header CRC, field values, payload
 * size, payload CRC), stops at the first that fails with its text in reason, and on success
 * returns the fields plus the CRC of the whole file. The sample helpers give tests and benchmarks
 * a valid identity and repeatable payload bytes.
 */
#include "RefImage.h"

#include "RefBigEndian.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace qvref {

namespace {

// Header layout (README.md, "Image format").
constexpr size_t kMagicAt = 0;
constexpr size_t kFormatAt = 4;
constexpr size_t kHeaderSizeAt = 6;
constexpr size_t kFamilyAt = 8;
constexpr size_t kVersionAt = 16;
constexpr size_t kVendorIdAt = 20;
constexpr size_t kProductIdAt = 22;
constexpr size_t kVendorAt = 24;
// Vendor takes bytes 24 to 31 and product 32 to 47, so the text fields end right where the payload
// size starts at 48.
constexpr size_t kVendorSize = 8;
constexpr size_t kProductAt = 32;
constexpr size_t kProductSize = 16;
constexpr size_t kPayloadSizeAt = 48;
constexpr size_t kPayloadCrcAt = 52;
constexpr size_t kHeaderCrcAt = 60;
constexpr uint8_t kMagic[4] = {'Q', 'V', 'F', 'W'};

// Copies text into exactly width bytes, cutting longer text and padding shorter with pad: "QV" in
// 8 with ' ' becomes "QV" and six blanks.
void StoreText(std::span<uint8_t> b, size_t at, const std::string& text, size_t width, char pad)
{
    for (size_t i = 0; i < width; ++i)
        b[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : pad);
}

// A text field without its padding (blanks and NULs).
std::string LoadText(std::span<const uint8_t> b, size_t at, size_t width)
{
    std::string text(reinterpret_cast<const char*>(b.data() + at), width);
    // The two-character string holds a blank and a NUL; a plain " \0" literal would stop at the
    // NUL. A field of nothing but padding becomes empty.
    const size_t end = text.find_last_not_of(std::string(" \0", 2));
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

bool IsPrintable(const std::string& text)
{
    // Printable means ASCII 0x20 to 0x7E; an empty text passes, so ParseImage tests emptiness on
    // its own.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous)
{
    // zlib takes at most UINT_MAX bytes a call; images are far smaller, but
    // the function promises any length.
    uLong crc = previous;
    while (!bytes.empty()) {
        // 1 GiB pieces fit in zlib's uInt, and passing the running CRC into each call gives the
        // same result as one call over all the bytes.
        const size_t piece = std::min<size_t>(bytes.size(), 1u << 30);
        crc = ::crc32(crc, bytes.data(), static_cast<uInt>(piece));
        bytes = bytes.subspan(piece);
    }
    return static_cast<uint32_t>(crc);
}

std::vector<uint8_t> BuildImage(const ImageInfo& info, std::span<const uint8_t> payload)
{
    // Zero-filled, so header bytes that no field writes stay 0.
    std::vector<uint8_t> image(kImageHeaderSize + payload.size(), 0);
    const std::span<uint8_t> header(image.data(), kImageHeaderSize);
    std::memcpy(header.data() + kMagicAt, kMagic, sizeof kMagic);
    PutBe(&header[kFormatAt], kImageFormatVersion, 2);
    PutBe(&header[kHeaderSizeAt], kImageHeaderSize, 2);
    StoreText(header, kFamilyAt, info.family, kFamilyTagSize, '\0');
    PutBe(&header[kVersionAt], info.firmwareVersion, 4);
    PutBe(&header[kVendorIdAt], info.vendorId, 2);
    PutBe(&header[kProductIdAt], info.productId, 2);
    StoreText(header, kVendorAt, info.vendor, kVendorSize, ' ');
    StoreText(header, kProductAt, info.product, kProductSize, ' ');
    PutBe(&header[kPayloadSizeAt], static_cast<uint32_t>(payload.size()), 4);
    PutBe(&header[kPayloadCrcAt], Crc32(payload), 4);
    // Written last because it covers every byte before kHeaderCrcAt, the payload CRC included.
    PutBe(&header[kHeaderCrcAt], Crc32(header.first(kHeaderCrcAt)), 4);
    std::copy(payload.begin(), payload.end(), image.begin() + kImageHeaderSize);
    return image;
}

std::optional<ImageInfo> ParseImage(std::span<const uint8_t> image, std::string& reason)
{
    // Checked first so every fixed-offset read below stays inside the image.
    if (image.size() < kImageHeaderSize) {
        reason = "the file is shorter than an image header";
        return std::nullopt;
    }
    const std::span<const uint8_t> header = image.first(kImageHeaderSize);
    if (std::memcmp(header.data() + kMagicAt, kMagic, sizeof kMagic) != 0) {
        reason = "the file is not a firmware image (no QVFW mark)";
        return std::nullopt;
    }
    if (GetBe(&header[kFormatAt], 2) != kImageFormatVersion || GetBe(&header[kHeaderSizeAt], 2) != kImageHeaderSize) {
        reason = "the image header has a format this module does not know";
        return std::nullopt;
    }
    // Checked before any field is read, so a damaged header is reported as such and not through
    // some field that came out wrong.
    if (Crc32(header.first(kHeaderCrcAt)) != GetBe(&header[kHeaderCrcAt], 4)) {
        reason = "the image header is damaged (CRC mismatch)";
        return std::nullopt;
    }
    ImageInfo info;
    info.family = LoadText(header, kFamilyAt, kFamilyTagSize);
    info.firmwareVersion = GetBe(&header[kVersionAt], 4);
    info.vendorId = static_cast<uint16_t>(GetBe(&header[kVendorIdAt], 2));
    info.productId = static_cast<uint16_t>(GetBe(&header[kProductIdAt], 2));
    info.vendor = LoadText(header, kVendorAt, kVendorSize);
    info.product = LoadText(header, kProductAt, kProductSize);
    if (info.family != kFamilyTag) {
        // A family that is not printable shows as "?" in the message.
        reason = "the image is for bridge family \"" + (IsPrintable(info.family) ? info.family : "?") + "\", not " +
                 kFamilyTag;
        return std::nullopt;
    }
    if (info.firmwareVersion == 0 || info.firmwareVersion > kMaxFirmwareVersion) {
        reason = "the image's firmware version " + std::to_string(info.firmwareVersion) + " is out of range";
        return std::nullopt;
    }
    if (info.vendor.empty() || info.product.empty() || !IsPrintable(info.vendor) || !IsPrintable(info.product)) {
        reason = "the image's inquiry identity is empty or not printable";
        return std::nullopt;
    }
    const uint32_t payloadSize = GetBe(&header[kPayloadSizeAt], 4);
    if (payloadSize == 0 || payloadSize > kMaxPayloadSize) {
        reason = "the image's payload size " + std::to_string(payloadSize) + " is out of range";
        return std::nullopt;
    }
    // image.size() is at least the header size here, so the subtraction cannot wrap.
    if (image.size() - kImageHeaderSize != payloadSize) {
        reason = "the image is " + std::to_string(image.size()) + " bytes, its header announces " +
                 std::to_string(kImageHeaderSize + payloadSize);
        return std::nullopt;
    }
    const uint32_t payloadCrc = GetBe(&header[kPayloadCrcAt], 4);
    if (Crc32(image.subspan(kImageHeaderSize)) != payloadCrc) {
        reason = "the image's firmware is damaged (CRC mismatch)";
        return std::nullopt;
    }
    // The firmware was read once already; the whole file's CRC follows from
    // the two parts'.
    info.imageCrc = Crc32Combine(Crc32(header), payloadCrc, payloadSize);
    return info;
}

// zlib derives the CRC of two joined parts from their two CRCs and the second part's length,
// without reading the bytes again.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength)
{
    return static_cast<uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

// Same vendor and product ids as the simulated drive in the flash benchmark.
ImageInfo SampleDriveImageInfo(uint32_t firmwareVersion)
{
    ImageInfo info;
    info.firmwareVersion = firmwareVersion;
    info.vendorId = 0xF1A0;
    info.productId = 0x2001;
    info.vendor = "QV";
    info.product = "Travelkin";
    return info;
}

std::vector<uint8_t> SamplePayload(size_t size, uint32_t seed)
{
    std::vector<uint8_t> payload(size);
    // xorshift32: cheap, and never stuck at zero for a non-zero state.
    uint32_t state = seed != 0 ? seed : 1;
    // Each byte is the low byte of the state after one step, so a given seed always yields the
    // same bytes.
    for (uint8_t& byte : payload) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    return payload;
}

std::string RevisionText(uint32_t firmwareVersion)
{
    char text[16];
    // Keeps the last four decimal digits, zero-padded: 1020 gives "1020", 7 gives "0007", 12345
    // gives "2345".
    std::snprintf(text, sizeof text, "%04u", firmwareVersion % 10000);
    return text;
}

} // namespace qvref
