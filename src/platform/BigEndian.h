// Big-endian fields in byte buffers: what SCSI commands, their replies and
// the bridge's update protocol carry. One copy for the drive layer and the
// simulated drives; the caller has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// `bytes` (1 to 8) bytes from `at`, most significant first.
inline uint64_t LoadBe(std::span<const uint8_t> b, size_t at, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = value << 8 | b[at + i];
    return value;
}
inline uint16_t LoadBe16(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint16_t>(LoadBe(b, at, 2));
}
inline uint32_t LoadBe24(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint32_t>(LoadBe(b, at, 3));
}
inline uint32_t LoadBe32(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint32_t>(LoadBe(b, at, 4));
}
inline uint64_t LoadBe64(std::span<const uint8_t> b, size_t at)
{
    return LoadBe(b, at, 8);
}

// The low `bytes` bytes of `value` from `at`, most significant first.
inline void StoreBe(std::span<uint8_t> b, size_t at, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}
inline void StoreBe16(std::span<uint8_t> b, size_t at, uint16_t v)
{
    StoreBe(b, at, v, 2);
}
inline void StoreBe24(std::span<uint8_t> b, size_t at, uint32_t v)
{
    StoreBe(b, at, v, 3);
}
inline void StoreBe32(std::span<uint8_t> b, size_t at, uint32_t v)
{
    StoreBe(b, at, v, 4);
}
inline void StoreBe64(std::span<uint8_t> b, size_t at, uint64_t v)
{
    StoreBe(b, at, v, 8);
}

} // namespace platform
