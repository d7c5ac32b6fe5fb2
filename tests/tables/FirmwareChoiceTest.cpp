/*
 * Tests SupportedLevelsInclude, which looks up a numeric firmware level in a text list of
 * versions. It also tests ChooseFirmware, which uses the updater and table versions, a device
 * table entry and a scanned drive to decide whether to go on and download the plugin or to stop.
 * The fixture describes a device offering level 1012 to drives at 1.010 or 1.011, with a drive at
 * 1011. Each test varies one of these and checks the next step, the result code and what was
 * written back into the drive.
 */
#include "tables/FirmwareChoice.h"
#include "tables/DeviceData.h"

#include <gtest/gtest.h>

namespace {

using Next = FirmwareChoiceNext;

// "a.b" is read as a * 1000 + b, so "1.10" is 1010, "1.011" is 1011 and "10.000" is 10000. Entries
// may be separated by a space, a comma, a semicolon or any other character that is not part of a
// version, such as "x".
TEST(FirmwareChoiceTest, SupportedLevelsAreComparedAsNumbers)
{
    const struct {
        const char* list;
        uint32_t level;
        bool included;
    } cases[] = {
        {"1.010 1.011", 1011, true},
        {"1.010 1.011", 1010, true},
        // "1.01" is a substring of the list but names level 1001.
        {"1.010 1.011", 1001, false},
        {"1.010 1.011", 1012, false},
        {"1.10,1.011;2.000", 1010, true},
        {"1.10,1.011;2.000", 2000, true},
        {"10.000", 10000, true},
        {"10.000", 1000, false},
        {"1.010x1.011", 1011, true},
        // Entries that are no version name nothing.
        {"1011 1.0.11 1.", 1011, false},
        {"", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupportedLevelsInclude(c.list, c.level), c.included) << c.list << " / " << c.level;
}

class ChooseFirmwareTest : public ::testing::Test {
protected:
    ChooseFirmwareTest()
    {
        m_device.m_newFwVersion = 1012;
        m_device.m_supportedFwVersions = "1.010 1.011";
        m_drive.m_fwRevision = 1011;
        m_drive.m_fwRevisionText = "1.011";
        m_drive.m_productName = "Scanned name";
    }

    // Both versions default to the same text, so only the level rules decide, unless a test passes
    // other versions.
    FirmwareChoice Choose(const std::string& appVersion = "2.1.0.7", const std::string& tableVersion = "2.1.0.7")
    {
        return ChooseFirmware(appVersion, tableVersion, m_device, "Pid table name", m_drive);
    }

    DeviceData m_device;
    FirmwareChoiceDrive m_drive;
};

TEST_F(ChooseFirmwareTest, OnlyTheUpdaterTheTableWasMadeForMayGoOn)
{
    const struct {
        const char* app;
        const char* table;
        // The versions are compared part by part as numbers: "07" equals "7", but an empty version
        // or an extra fifth part makes a mismatch. A mismatch stops with result code 3.
        bool same;
    } cases[] = {
        {"2.1.0.7", "2.1.0.7", true},    {"2.1.0.7", "2.1.0.07", true}, {"2.1.0.8", "2.1.0.7", false},
        {"2.1.0.6", "2.1.0.7", false},   {"2.1.0.7", "", false},        {"", "", false},
        {"2.1.0.7", "2.1.0.7.0", false},
    };
    for (const auto& c : cases) {
        const FirmwareChoice choice = Choose(c.app, c.table);
        EXPECT_EQ(choice.m_next, c.same ? Next::DownloadPlugin : Next::UpdateComplete) << c.app << " / " << c.table;
        EXPECT_EQ(choice.m_resultCode, c.same ? 0u : 3u);
    }
}

TEST_F(ChooseFirmwareTest, LevelRulesInOrder)
{
    // With a list and a reported level, a level missing from the list stops with WrongLevel before
    // the offer is looked at. After that, an offer older than the drive stops as up to date with
    // code 19, and an equal or newer offer goes on.
    const struct {
        const char* supported;
        const char* driveText;
        uint32_t drive;
        uint32_t offered;
        Next next;
        unsigned resultCode;
    } cases[] = {
        {"1.010 1.011", "1.011", 1011, 1012, Next::DownloadPlugin, 0},
        {"1.010 1.011", "1.01", 1001, 1012, Next::WrongLevel, 0},
        {"1.010 1.011", "1.012", 1012, 1012, Next::WrongLevel, 0},
        // No list, or a drive that reported no level: every level may be updated.
        {"", "1.012", 1012, 1013, Next::DownloadPlugin, 0},
        {"1.010", "", 0, 1012, Next::DownloadPlugin, 0},
        // The same level goes ahead; an older offer stops as up to date.
        {"", "1.012", 1012, 1012, Next::DownloadPlugin, 0},
        {"", "1.013", 1013, 1012, Next::UpdateComplete, 19},
        // As texts "10.000" sorts below "9.000".
        {"", "9.000", 9000, 10000, Next::DownloadPlugin, 0},
        {"", "10.000", 10000, 9000, Next::UpdateComplete, 19},
        // An allowed level still does not get older firmware.
        {"2.000", "2.000", 2000, 1999, Next::UpdateComplete, 19},
    };
    for (const auto& c : cases) {
        m_device.m_supportedFwVersions = c.supported;
        m_device.m_newFwVersion = c.offered;
        m_drive.m_fwRevisionText = c.driveText;
        m_drive.m_fwRevision = c.drive;
        const FirmwareChoice choice = Choose();
        EXPECT_EQ(choice.m_next, c.next) << c.driveText << " -> " << c.offered;
        EXPECT_EQ(choice.m_resultCode, c.resultCode) << c.driveText << " -> " << c.offered;
        // Whatever is chosen, a scanned drive keeps its own level and product name.
        EXPECT_EQ(m_drive.m_fwRevision, c.drive);
        EXPECT_EQ(m_drive.m_productName, "Scanned name");
    }
}

TEST_F(ChooseFirmwareTest, NoDiskDeviceIsOfferedTheTableFirmwareAsOneStepNewer)
{
    // A no-disk device reports no level, so ChooseFirmware fills in the offer minus one with its
    // text form, 1012 - 1 = 1011 shown as "1.011", along with the PID table's name. The offer then
    // counts as newer.
    m_drive = {};
    m_drive.m_isNoDiskDevice = true;
    ASSERT_EQ(Choose().m_next, Next::DownloadPlugin);
    EXPECT_EQ(m_drive.m_fwRevision, 1011u);
    EXPECT_EQ(m_drive.m_fwRevisionText, "1.011");
    EXPECT_EQ(m_drive.m_productName, "Pid table name");

    // An offer of 0 does not wrap round to the highest level.
    m_drive = {};
    m_drive.m_isNoDiskDevice = true;
    // An offer of 0 fills in level 0, not 0 - 1 wrapped around.
    m_device.m_newFwVersion = 0;
    ASSERT_EQ(Choose().m_next, Next::DownloadPlugin);
    EXPECT_EQ(m_drive.m_fwRevision, 0u);
    EXPECT_EQ(m_drive.m_fwRevisionText, "0.000");

    // The updater check comes first for it too.
    m_drive = {};
    m_drive.m_isNoDiskDevice = true;
    // The version mismatch stops before the drive is filled in, so its level text stays empty.
    EXPECT_EQ(Choose("2.1.0.8").m_resultCode, 3u);
    EXPECT_EQ(m_drive.m_fwRevisionText, "");
}

} // namespace
