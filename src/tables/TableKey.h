// The key the product-id and device tables are scrambled with on the
// download server. It is deployment data: it must be the very key the
// server's table files were scrambled with, so it lives in exactly one place
// (TableKey.cpp) and a deployment replaces it there.
#pragma once

#include <cstddef>
#include <string_view>

// The key's 512 characters are stored as one zero-terminated text and the
// terminating zero takes part in the cycle, so the key stream repeats every
// 513 bytes and every 513th byte of a table passes through unchanged. The
// tables already on the server depend on exactly this cycle.
inline constexpr size_t kTableKeyChars = 512;
inline constexpr size_t kTableKeyCycle = kTableKeyChars + 1;

// One whole cycle of the key stream: the 512 key characters and the zero.
std::string_view TableKey();
