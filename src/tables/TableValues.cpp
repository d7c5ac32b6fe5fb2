/*
 * Every parser here reads its text in one strict pass and answers with an empty optional, false or
 * -1 as soon as a character or value falls outside the written form. ParseDecimal checks digits
 * against a caller's limit and serves the firmware and file-version parsers, while HexDigitValue
 * serves ParseHexId and IsSha256Text. The remaining helpers format bytes and firmware numbers as
 * text, trim and lower-case text, and pick a file name out of a server path.
 */
#include "tables/TableValues.h"

#include <array>

#include "framework/TextFormat.h"

#include <limits>

namespace {

// Digits only, value at most limit.
std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t limit)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // The limit is checked after each digit, and every limit used here fits in 32 bits, so
        // value * 10 + 9 can never overflow 64 bits.
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string LowerHexText(const unsigned char* data, size_t size)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, so the byte 0x3A becomes "3a".
        text.push_back(kHex[data[i] >> 4]);
        text.push_back(kHex[data[i] & 0x0F]);
    }
    return text;
}

std::string_view TrimSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    // find_last_not_of cannot return npos here, because `first` already found a character other
    // than a space.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::optional<uint16_t> ParseHexId(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
        // Leading zeros pass ("0001ab" is 0x01AB), since only the running value is bounded;
        // checking after each digit keeps the uint32_t far from overflow.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::optional<uint32_t> ParseFirmwareNumber(std::string_view text)
{
    const auto value = ParseDecimal(text, std::numeric_limits<uint32_t>::max());
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::string FirmwareVersionText(uint32_t number)
{
    // The minor part is padded to three digits, so 1012 gives "1.012" and 1001 gives "1.001".
    return FormatText("%u.%3.3u", number / 1000, number % 1000);
}

std::optional<uint32_t> ParseFirmwareVersionText(std::string_view text)
{
    const auto dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    // The major part is capped at 4294966, so major * 1000 + 999 = 4294966999 still fits in
    // uint32_t.
    const auto major = ParseDecimal(text.substr(0, dot), std::numeric_limits<uint32_t>::max() / 1000 - 1);
    const auto minor = ParseDecimal(text.substr(dot + 1), 999);
    if (!major || !minor)
        return std::nullopt;
    return static_cast<uint32_t>(*major * 1000 + *minor);
}

std::optional<FileVersion> ParseFileVersion(std::string_view text)
{
    std::array<uint16_t, 4> parts{};
    for (size_t part = 0; part < parts.size(); ++part) {
        const auto dot = text.find('.');
        const bool last = part + 1 == parts.size();
        // Exactly three dots: the last part runs to the end of the text.
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        // For the last part dot is npos, and substr takes the rest of the text.
        const auto value = ParseDecimal(text.substr(0, dot), 0xFFFF);
        if (!value)
            return std::nullopt;
        parts[part] = static_cast<uint16_t>(*value);
        if (!last)
            text.remove_prefix(dot + 1);
    }
    return FileVersion{parts[0], parts[1], parts[2], parts[3]};
}

bool IsSha256Text(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (HexDigitValue(c) < 0)
            return false;
    }
    return true;
}

std::string LowerCaseHex(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string_view LastPathSegment(std::string_view urlPath)
{
    auto separator = urlPath.rfind('/');
    // A backslash is looked for only when there is no "/", so "a/b\c" gives "b\c" but "a\b" gives
    // "b".
    if (separator == std::string_view::npos)
        separator = urlPath.rfind('\\');
    return separator == std::string_view::npos ? urlPath : urlPath.substr(separator + 1);
}

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    }
    return true;
}
