// The reference bridge's vendor commands for a firmware update, as the
// module puts them on the wire (README.md, "Device protocol"). Every CDB is
// ten bytes with the signature byte 0x51 in byte 1, so a drive of another
// family that happens to use the same opcodes refuses them.
#pragma once

#include "RefBigEndian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvref {

inline constexpr uint8_t kOpFlashBegin = 0xE0;  // data-out: the session's parameter list
inline constexpr uint8_t kOpFlashWrite = 0xE1;  // data-out: one chunk of the image
inline constexpr uint8_t kOpFlashStatus = 0xE2; // data-in: what the bridge has received
inline constexpr uint8_t kOpBridgeReset = 0xE3; // no data: restart, optionally with the new image
inline constexpr uint8_t kSignature = 0x51;

inline constexpr size_t kBeginListSize = 48;
inline constexpr uint8_t kBeginWithIdentity = 0x01;
inline constexpr size_t kSerialFieldSize = 32;
inline constexpr size_t kStatusReplySize = 16;
inline constexpr uint8_t kStatusComplete = 2;
inline constexpr uint8_t kResetActivate = 1;

// A bridge takes chunks of up to 64 KiB, which also stays below the
// smallest transfer limit of the USB host controllers we have seen.
inline constexpr uint32_t kChunkSize = 64u * 1024;

using Cdb = std::array<uint8_t, 10>;

inline Cdb FlashBeginCdb()
{
    Cdb cdb{kOpFlashBegin, kSignature};
    PutBe(&cdb[7], kBeginListSize, 2);
    return cdb;
}

// imageSize and imageCrc cover the whole image file; a serial (up to 31
// characters) is the identity a bridge without firmware is to take on.
inline std::array<uint8_t, kBeginListSize> FlashBeginList(uint32_t imageSize, uint32_t imageCrc,
                                                          const std::string* serial)
{
    std::array<uint8_t, kBeginListSize> list{};
    PutBe(&list[0], imageSize, 4);
    PutBe(&list[4], imageCrc, 4);
    if (serial != nullptr) {
        list[8] = kBeginWithIdentity;
        for (size_t i = 0; i < serial->size() && i < kSerialFieldSize - 1; ++i)
            list[16 + i] = static_cast<uint8_t>((*serial)[i]);
    }
    return list;
}

inline Cdb FlashWriteCdb(uint32_t offset, uint32_t length)
{
    Cdb cdb{kOpFlashWrite, kSignature};
    PutBe(&cdb[2], offset, 4);
    PutBe(&cdb[6], length, 3);
    return cdb;
}

inline Cdb FlashStatusCdb()
{
    Cdb cdb{kOpFlashStatus, kSignature};
    PutBe(&cdb[7], kStatusReplySize, 2);
    return cdb;
}

inline Cdb BridgeResetCdb(uint8_t action)
{
    return Cdb{kOpBridgeReset, kSignature, action};
}

} // namespace qvref
