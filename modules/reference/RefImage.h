// The reference bridge's firmware image: a 64-byte header and the firmware
// itself. The module checks an image before it sends one byte of it; the
// image tool and the tests build images with the same code. The layout is
// in README.md ("Image format"); every number is big-endian, as on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvref {

inline constexpr size_t kImageHeaderSize = 64;
inline constexpr uint16_t kImageFormatVersion = 1;
// The bridge family this module flashes, as an image names it.
inline constexpr char kFamilyTag[] = "QVREFBR1";
inline constexpr size_t kFamilyTagSize = 8;
// The bridge's flash holds no more than this.
inline constexpr uint32_t kMaxPayloadSize = 16u << 20;
// The revision field of the drive's inquiry data has four digits.
inline constexpr uint32_t kMaxFirmwareVersion = 9999;

struct ImageInfo {
    std::string family = kFamilyTag; // eight characters
    uint32_t firmwareVersion = 0;    // major * 1000 + minor
    uint16_t vendorId = 0;           // USB ids the drive shows with this firmware
    uint16_t productId = 0;
    std::string vendor;  // inquiry vendor, up to 8 characters
    std::string product; // inquiry product, up to 16 characters
    // Set by ParseImage: the CRC-32 of the whole file, header included.
    uint32_t imageCrc = 0;
};

// CRC-32 (IEEE 802.3, as zlib computes it). `previous` is the CRC of the
// bytes before these, so a long run can be checked in pieces.
[[nodiscard]] uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous = 0);
// The CRC-32 of two runs of bytes one after the other, from the CRC of each
// and the second one's length: no byte is read again.
[[nodiscard]] uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

// The image file's bytes: header and payload. Texts longer than their
// fields are cut.
[[nodiscard]] std::vector<uint8_t> BuildImage(const ImageInfo& info, std::span<const uint8_t> payload);

// The header of a whole image, checked: magic, format, header CRC, family,
// version range, payload length against the image's size, payload CRC.
// Nothing, with the first fault found in `reason`, when the image is not one
// this module may send.
[[nodiscard]] std::optional<ImageInfo> ParseImage(std::span<const uint8_t> image, std::string& reason);

// Firmware bytes for tests, the demo and benchmarks: the same bytes for the
// same size and seed.
[[nodiscard]] std::vector<uint8_t> SamplePayload(size_t size, uint32_t seed = 1);

// The header of an image for the simulated scenarios' drive (a QV Travelkin,
// F1A0:2001) at firmwareVersion, for tests, the demo and benchmarks.
[[nodiscard]] ImageInfo SampleDriveImageInfo(uint32_t firmwareVersion);

// The four digits a drive reports as its revision when it runs this version.
[[nodiscard]] std::string RevisionText(uint32_t firmwareVersion);

} // namespace qvref
