// Reading the values of the two table files: their element texts, product
// ids, firmware versions, file versions, digests and the file names taken
// from server paths. Every parser here accepts exactly the written form and
// reports anything else as absent, so a typing error in a table can never
// turn into a plausible number.
#pragma once

#include "framework/SupportFunctions.h" // FileVersion

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text with leading and trailing space characters removed; tabs and
// line breaks stay, as the table files have always been read.
[[nodiscard]] std::string_view TrimSpaces(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other character.
[[nodiscard]] int HexDigitValue(char c);

// The bytes as lower-case hexadecimal text, two digits each.
[[nodiscard]] std::string LowerHexText(const unsigned char* data, size_t size);

// A USB product or vendor id: one or more hexadecimal digits (either case,
// no prefix, no sign, no spaces) whose value fits in 16 bits.
[[nodiscard]] std::optional<uint16_t> ParseHexId(std::string_view text);

// A firmware version number N = major * 1000 + minor, written in decimal
// ("1012"): digits only, at most 4294967295.
[[nodiscard]] std::optional<uint32_t> ParseFirmwareNumber(std::string_view text);

// The display text of a firmware version number: 1012 -> "1.012", 20 -> "0.020".
[[nodiscard]] std::string FirmwareVersionText(uint32_t number);

// A firmware version as a drive reports it and as the tables list the
// levels that may be updated: major, a dot, minor ("1.019", "1.19" and
// "1.0019" are all 1019). The minor part must stay below 1000, otherwise two
// different texts would name the same number.
[[nodiscard]] std::optional<uint32_t> ParseFirmwareVersionText(std::string_view text);

// A file version of four dot-separated 16-bit numbers ("2.1.0.7").
[[nodiscard]] std::optional<FileVersion> ParseFileVersion(std::string_view text);

// A SHA-256 digest: exactly 64 hexadecimal digits.
[[nodiscard]] bool IsSha256Text(std::string_view text);
[[nodiscard]] std::string LowerCaseHex(std::string_view text);

// The last segment of a server path: the part after its last "/", or after
// its last "\" when it has no "/", or the whole text when it has neither.
[[nodiscard]] std::string_view LastPathSegment(std::string_view urlPath);

// A name that can only ever mean a file inside the folder it is joined to:
// not empty, not "." or "..", and without "/" or "\".
[[nodiscard]] bool IsPlainFileName(std::string_view name);
