/*
 * Formats printf-style lines into a std::string and turns fixed-size UTF-16 record fields into
 * UTF-8. Text measures the line with a first vsnprintf pass and writes it with a second.
 * FromUtf16Field reads up to the NUL or the capacity, pairs surrogates and hands each code point
 * to AppendUtf8.
 */
#include "RefText.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace qvref {

std::string Text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring vsnprintf uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // A negative length (format error) or an empty result leaves the text empty.
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    // The code point's range picks one to four bytes; U+00E9, for example, becomes C3 A9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string FromUtf16Field(const char16_t* field, size_t capacity)
{
    std::string out;
    for (size_t i = 0; i < capacity && field[i] != 0; ++i) {
        const char16_t unit = field[i];
        // A high surrogate followed, within capacity, by a low one makes one code point: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < capacity && field[i + 1] >= 0xDC00 && field[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (field[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

} // namespace qvref
