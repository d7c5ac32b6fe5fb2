// The values in a looked-up text: "%1$@" and "%2$@" are replaced as plain
// text, never as printf fields, so a value holding "%" stays as it is and a
// placeholder without a value stays visible.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kPlaceholder1 = "%1$@";
inline constexpr const char* kPlaceholder2 = "%2$@";

// Every occurrence of placeholder in text replaced by value. A value that
// itself holds a placeholder is not replaced again.
[[nodiscard]] std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder,
                                             std::string_view value);
