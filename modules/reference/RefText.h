// Texts inside the module: printf-style lines for the program's log and the
// UTF-16 fields of the records it receives.
#pragma once

#include <cstddef>
#include <string>

namespace qvref {

[[nodiscard]] std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A UTF-16 field up to its NUL or its end, as UTF-8; an unpaired surrogate
// becomes U+FFFD.
[[nodiscard]] std::string FromUtf16Field(const char16_t* field, size_t capacity);

} // namespace qvref
