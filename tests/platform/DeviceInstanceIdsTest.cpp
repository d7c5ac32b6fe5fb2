// The rules instance ids are written by, which both device trees share.
#include "platform/DeviceInstanceIds.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

// Trailing blanks and NULs are dropped, letters are uppercased, and other bytes that are not
// allowed become "_". For example, "  Lead" keeps its two leading blanks as "__LEAD", and the two
// bytes of "é" become "__".
TEST(DeviceInstanceIds, InquiryFieldsAsIdsCarryThem)
{
    const struct {
        std::string raw;
        std::string id;
    } cases[] = {
        {"QV      ", "QV"},
        {"My Book         ", "MY_BOOK"},
        {"  Lead", "__LEAD"},               // leading blanks stay, as "_"
        {"A,B\\C", "A_B_C"},                // would split an id apart
        {std::string("Rev\0\0", 5), "REV"}, // NUL padding goes like blanks
        {"caf\xc3\xa9", "CAF__"},           // non-ASCII bytes
        {"x\ty", "X_Y"},
        {"        ", ""},
        {"SD/MMC", "SD/MMC"},
    };
    // The raw text goes into each failure message, so a failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(InstanceIdField(c.raw), c.id) << c.raw;
}

TEST(DeviceInstanceIds, OnlyPrintableSerialsNameADevice)
{
    EXPECT_TRUE(IsUsableSerial("NA8E00A1B2"));
    EXPECT_TRUE(IsUsableSerial("0000:00:14.0"));
    // Rejected: empty text, blanks, commas, backslashes, control bytes, DEL and bytes above ASCII.
    for (const std::string bad : {"", "AB CD", "AB,CD", "AB\\CD", "AB\x01", "\xff\xfe", "AB\x7f"})
        EXPECT_FALSE(IsUsableSerial(bad)) << bad;
    // An unusable serial is replaced by where the device sits.
    EXPECT_EQ(UsbInstancePart("na8e", "/hub", "3"), "NA8E");
    EXPECT_EQ(UsbInstancePart("AB CD", "/hub", "3"), SynthesizedInstancePart("/hub", "3"));
    // The made-up part differs by port and by hub path, so two devices without usable serials
    // still get distinct ids.
    EXPECT_NE(SynthesizedInstancePart("/hub", "3"), SynthesizedInstancePart("/hub", "4"));
    EXPECT_NE(SynthesizedInstancePart("/hub-a", "3"), SynthesizedInstancePart("/hub-b", "3"));
}

TEST(DeviceInstanceIds, IdShapes)
{
    // Vendor and product ids are written as four uppercase hex digits, so 0x928 becomes "0928".
    EXPECT_EQ(UsbDeviceInstanceId(0x928, 0x8000, "ab12"), "USB\\VID_0928&PID_8000\\AB12");
    EXPECT_EQ(UsbInterfaceInstanceId(0xF1A0, 0x5000, 1, "6&0&1"), "USB\\VID_F1A0&PID_5000&MI_01\\6&0&1");
    // The hub version maps to a suffix: 3 gives ROOT_HUB30, 2 gives ROOT_HUB20, and 1 gives plain
    // ROOT_HUB.
    EXPECT_EQ(RootHubInstanceId(3, "x"), "USB\\ROOT_HUB30\\X");
    EXPECT_EQ(RootHubInstanceId(2, "x"), "USB\\ROOT_HUB20\\X");
    EXPECT_EQ(RootHubInstanceId(1, "x"), "USB\\ROOT_HUB\\X");
    // Blank-padded inquiry fields are cleaned by the same field rule, and the unit number follows
    // the serial after "&".
    EXPECT_EQ(StorageInstanceId(StorageEnumerator::UsbStor, StorageUnitType::Disk, "QV      ", "Travelkin       ",
                                "1019", "na8e", 0),
              "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\NA8E&0");
    EXPECT_EQ(StorageInstanceId(StorageEnumerator::Scsi, StorageUnitType::CdRom, "QV", "CD", "0107", "S", 2),
              "SCSI\\CDROM&VEN_QV&PROD_CD&REV_0107\\S&2");
}

// Accepted: one to four hex digits in either case, with an optional "0x". Rejected: empty text, a
// bare prefix, a fifth digit, a non-hex character or a leading blank.
TEST(DeviceInstanceIds, HexIds)
{
    const struct {
        const char* text;
        bool ok;
        uint16_t value;
    } cases[] = {
        {"0928", true, 0x0928}, {"f1a0", true, 0xF1A0}, {"0x13FD", true, 0x13FD}, {"1", true, 1},     {"", false, 0},
        {"12345", false, 0},    {"12g4", false, 0},     {"0x", false, 0},         {" 928", false, 0},
    };
    for (const auto& c : cases) {
        uint16_t value = 0;
        EXPECT_EQ(ParseHexId(c.text, value), c.ok) << c.text;
        // The output is checked only on success; failing cases leave it unchecked.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}
