/*
 * Walks the text one UTF-8 sequence at a time, copying the characters that are fit to show and
 * writing the rest as escapes. DecodeUtf8 checks one sequence strictly, and ShownEscaped decides
 * which decoded characters are escaped. SanitizeForDisplay combines the two, escaping each
 * undecodable byte alone and resuming at the next byte.
 */
#include "framework/DisplayText.h"

#include "framework/TextFormat.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[at] and the
// character it encodes; 0 when the bytes there are not one.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& character)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t value = 0;
    // The second byte's range excludes overlong forms, surrogates and
    // characters beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        character = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 A0 80 is U+0800, the first three-byte character, while E0 9F BF would be an overlong
        // U+07FF; after ED the second byte stops at 9F, which keeps out the surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        // After F0 the second byte starts at 90, which excludes overlong four-byte forms; after F4
        // it stops at 8F, so the highest character is U+10FFFF.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected, so each of its bytes is escaped
    // alone.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    character = value;
    return length;
}

bool ShownEscaped(char32_t c, LineBreaks lineBreaks)
{
    // With Keep, line feed and tab pass through; carriage return is still escaped.
    if (lineBreaks == LineBreaks::Keep && (c == U'\n' || c == U'\t'))
        return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string SanitizeForDisplay(std::string_view text, LineBreaks lineBreaks)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const size_t length = DecodeUtf8(text, at, c);
        // Only the current byte is escaped and decoding resumes after it: C3 28 becomes \xC3
        // followed by (.
        if (length == 0) {
            out += FormatText("\\x%02X", static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (!ShownEscaped(c, lineBreaks))
            out.append(text.substr(at, length));
        else if (c < 0x80)
            out += FormatText("\\x%02X", static_cast<unsigned>(c));
        else
            out += FormatText("\\u%04X", static_cast<unsigned>(c));
        at += length;
    }
    return out;
}
