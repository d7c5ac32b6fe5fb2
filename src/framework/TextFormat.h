// printf-style text building: every log line and error text of the program
// goes through FormatText, so the compiler checks each format against its
// arguments.
#pragma once

#include <cstdarg>
#include <string>

[[nodiscard]] std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The calling thread's last system error (errno), as the log lines print it.
[[nodiscard]] unsigned LastSystemError();
