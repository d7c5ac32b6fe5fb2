/*
 * Converts between UTF-8 texts and fixed, NUL-terminated UTF-16 fields. Writing decodes UTF-8 one
 * code point at a time with NextCodePoint and stores each as one unit or a surrogate pair. Reading
 * walks the UTF-16 units, joins valid pairs and re-encodes each code point with AppendUtf8.
 * Malformed input in either direction becomes U+FFFD instead of failing.
 */
#include "framework/Utf16Text.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from the front of text and drops its bytes. A byte
// that does not start a well-formed sequence (overlong forms and encoded
// surrogates included) gives U+FFFD and consumes that one byte.
char32_t NextCodePoint(std::string_view& text)
{
    // The text must not be empty; WriteUtf16Field calls this only inside its non-empty loop.
    const auto b0 = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (b0 < 0x80) {
        text.remove_prefix(1);
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        text.remove_prefix(1);
        return kReplacement;
    }
    // A sequence cut off by the end of the text, such as a lone 0xE2, gives U+FFFD and drops one
    // byte.
    if (text.size() < length) {
        text.remove_prefix(1);
        return kReplacement;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the offending byte is examined again as a new
            // start.
            text.remove_prefix(1);
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80, so the overlong NUL is rejected; ED A0 80 gives
    // 0xD800, a surrogate, and is rejected too.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        text.remove_prefix(1);
        return kReplacement;
    }
    text.remove_prefix(length);
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

std::string FromUtf16(const char16_t* text, size_t maxUnits)
{
    std::string out;
    // maxUnits bounds a field that has no NUL; Utf16ToUtf8 passes SIZE_MAX and relies on the NUL
    // alone.
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        const char16_t u = text[i];
        if (IsHighSurrogate(u) && i + 1 < maxUnits && IsLowSurrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

} // namespace

void WriteUtf16Field(std::span<char16_t> field, std::string_view utf8)
{
    if (field.empty())
        return;
    // One unit stays free for the NUL.
    const size_t capacity = field.size() - 1;
    size_t used = 0;
    while (!utf8.empty()) {
        const char32_t cp = NextCodePoint(utf8);
        if (cp < 0x10000) {
            if (used + 1 > capacity)
                break;
            field[used++] = static_cast<char16_t>(cp);
        } else {
            // Half a pair would leave the module a broken text: drop both.
            if (used + 2 > capacity)
                break;
            field[used++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            field[used++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    // used never exceeds capacity, so the NUL always lands inside the field.
    field[used] = 0;
}

std::string ReadUtf16Field(std::span<const char16_t> field)
{
    return FromUtf16(field.data(), field.size());
}

std::string Utf16ToUtf8(const char16_t* text)
{
    if (text == nullptr)
        return {};
    return FromUtf16(text, SIZE_MAX);
}
