// Big-endian fields of the bridge's update protocol and of the image
// header: the module's one copy (it is built apart from the program, from
// the one C header, as another maker's module would be).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvref {

inline void PutBe(uint8_t* at, uint32_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

inline uint32_t GetBe(const uint8_t* at, size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

} // namespace qvref
