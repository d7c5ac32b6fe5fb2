// UTF-16 texts exist only inside the message records shared with the update
// modules; everywhere else texts are UTF-8. These convert at that boundary.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Writes a UTF-8 text into a fixed UTF-16 field: converted, cut to the field
// with its terminating NUL inside it, never splitting a surrogate pair. Bytes
// that are not UTF-8 become U+FFFD. A field of size 0 is left alone.
void WriteUtf16Field(std::span<char16_t> field, std::string_view utf8);

// The text of a UTF-16 field up to its NUL (or its end), as UTF-8.
[[nodiscard]] std::string ReadUtf16Field(std::span<const char16_t> field);

// A NUL-terminated UTF-16 text as UTF-8; null gives an empty text.
[[nodiscard]] std::string Utf16ToUtf8(const char16_t* text);
