/*
 * Tests the text parsers and small helpers used for table values: hex ids, firmware numbers and
 * their dotted display form, four-part file versions, names taken from server paths, space
 * trimming and SHA-256 digest text. Each parser returns an empty optional for text it refuses, so
 * the case tables pair every input either with the value it must give or with no value.
 */
#include "tables/TableValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Accepted ids are one or more hex digits of either case, and leading zeros are allowed; "10000"
// is refused only for exceeding 0xFFFF, while a prefix, sign, space or newline is refused
// outright.
TEST(TableValuesTest, HexIdsAreDigitsOnlyAndFitSixteenBits)
{
    const struct {
        const char* text;
        std::optional<uint16_t> id;
    } cases[] = {
        {"1A2b", 0x1A2B}, {"0", 0},     {"00000FFF", 0x0FFF}, {"FFFF", 0xFFFF}, {"10000", {}}, {"12345", {}},
        {"", {}},         {"0x12", {}}, {"12G4", {}},         {" 12", {}},      {"12\n", {}},  {"-1", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseHexId(c.text), c.id) << "'" << c.text << "'";
}

TEST(TableValuesTest, FirmwareNumbersAndTheirDisplayText)
{
    const struct {
        const char* text;
        std::optional<uint32_t> number;
    } numbers[] = {
        {"1012", 1012}, {"0", 0},    {"4294967295", 4294967295u}, {"4294967296", {}}, {"1.012", {}}, {"", {}},
        {"+5", {}},     {"12a", {}},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(ParseFirmwareNumber(c.text), c.number) << "'" << c.text << "'";

    // The display text puts number / 1000 before the dot and the remainder as three digits after
    // it, so 20 gives "0.020" and 10000 gives "10.000".
    EXPECT_EQ(FirmwareVersionText(1012), "1.012");
    EXPECT_EQ(FirmwareVersionText(20), "0.020");
    EXPECT_EQ(FirmwareVersionText(10000), "10.000");
}

// The part after the dot is a minor number and not the digits of a fraction, so "1.19" and "1.019"
// both give 1 * 1000 + 19 = 1019; "1.1000" is refused.
TEST(TableValuesTest, FirmwareVersionTextsAreMajorDotMinor)
{
    const struct {
        const char* text;
        std::optional<uint32_t> number;
    } cases[] = {
        {"1.019", 1019}, {"1.19", 1019}, {"1.01", 1001}, {"10.000", 10000}, {"0.020", 20},  {"1.1000", {}},
        {"1", {}},       {"1.", {}},     {".5", {}},     {"1.0.1", {}},     {"v1.019", {}}, {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseFirmwareVersionText(c.text), c.number) << "'" << c.text << "'";
}

// Each of the four dot-separated parts must be a number up to 65535, and leading zeros are read
// away ("00" is 0); an empty part, a fifth part, a trailing space or commas are refused.
TEST(TableValuesTest, FileVersionsAreFourSixteenBitNumbers)
{
    EXPECT_EQ(ParseFileVersion("2.1.0.7"), (FileVersion{2, 1, 0, 7}));
    EXPECT_EQ(ParseFileVersion("65535.0.00.07"), (FileVersion{65535, 0, 0, 7}));
    for (const char* bad : {"", "2.1.0", "2.1.0.7.1", "2.1..7", "2.1.0.65536", "2.1.0.7 ", "2,1,0,7"})
        EXPECT_EQ(ParseFileVersion(bad), std::nullopt) << "'" << bad << "'";
}

TEST(TableValuesTest, FileNamesFromServerPaths)
{
    // When a "/" is present, the segment after the last one is returned even if it holds a "\"; a
    // trailing "/" leaves an empty name.
    EXPECT_EQ(LastPathSegment("Bin/PLX/fw_1012.bin"), "fw_1012.bin");
    EXPECT_EQ(LastPathSegment("Bin\\PLX\\fw.bin"), "fw.bin");
    EXPECT_EQ(LastPathSegment("Bin/PLX\\fw.bin"), "PLX\\fw.bin"); // a "/" wins over any "\"
    EXPECT_EQ(LastPathSegment("fw.bin"), "fw.bin");
    EXPECT_EQ(LastPathSegment("Bin/"), "");

    EXPECT_TRUE(IsPlainFileName("fw.bin"));
    EXPECT_TRUE(IsPlainFileName("...so"));
    // The three-argument string constructor keeps the embedded NUL, so that case checks a NUL
    // inside the name and not a name cut short at it.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)})
        EXPECT_FALSE(IsPlainFileName(bad)) << "'" << bad << "'";
}

TEST(TableValuesTest, TrimSpacesLeavesOtherWhitespace)
{
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(TrimSpaces("   "), "");
    // Only the space character is trimmed, so tabs and newlines at either end stay.
    EXPECT_EQ(TrimSpaces("\ta\n"), "\ta\n");
}

TEST(TableValuesTest, Sha256Digests)
{
    const std::string digest(64, 'a');
    EXPECT_TRUE(IsSha256Text(digest));
    EXPECT_TRUE(IsSha256Text(std::string(32, 'F') + std::string(32, '0')));
    EXPECT_FALSE(IsSha256Text(digest + "a"));
    EXPECT_FALSE(IsSha256Text(digest.substr(1)));
    EXPECT_FALSE(IsSha256Text(std::string(63, 'a') + "g"));
    EXPECT_EQ(LowerCaseHex("09AF-af"), "09af-af");
}

} // namespace
