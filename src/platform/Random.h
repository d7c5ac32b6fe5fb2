// Bytes from the kernel's random source, for key material.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Fills bytes; 0, or the errno when the source has none to give (an
// unseeded pool blocks rather than giving predictable bytes).
[[nodiscard]] int FillRandom(std::span<uint8_t> bytes);

} // namespace platform
