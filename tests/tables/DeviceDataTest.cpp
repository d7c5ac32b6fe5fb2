/*
 * Tests FillDeviceData, which turns the device-table entry for a product id into the download
 * URLs, signed names, local file names, versions and drive description an update needs. The
 * fixture's table holds a PLXDevicePlugin device 1234, a JMicronDevicePlugin device 00A1 with
 * backslashes in its firmware URL, and 0FFF, whose plugin belongs to no known family. Each test
 * adjusts the drive or the locations and then fills one DeviceData.
 */
#include "TableTestSupport.h"

#include "support/ScopedLog.h"
#include "tables/DeviceData.h"

#include <gtest/gtest.h>

#include <memory>

using namespace table_tests;
using testing_support::ScopedLog;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kPlugins = "/opt/qv/Ref/Plugins";
const fs::path kRef = "/opt/qv/Ref";

class DeviceDataTest : public ::testing::Test {
protected:
    DeviceDataTest()
    {
        m_table = std::make_unique<CDevTblMgr>(
            WriteXml(m_dir, "<DeviceTable><Versions><DevTableVer>42</DevTableVer><Win><UpdaterVer>2.1.0.7</UpdaterVer>"
                            "<PLXVer>1.0.3.2</PLXVer><JMicronVer>1.2.0.0</JMicronVer><InitioVer>3.0.0.1</InitioVer>"
                            "<SymwaveVer>4.0.0.9</SymwaveVer><CFUVer>5.5.5.5</CFUVer></Win></Versions>" +
                                Device("1234", "PLXDevicePlugin", "Bin/PLX/fw_1012.bin", "1012", std::string(64, 'A')) +
                                Device("00A1", "JMicronDevicePlugin", "Bin\\JMicron\\jm.bin", "20") +
                                Device("0FFF", "OtherPlugin", "nd.bin", "3000") + "</DeviceTable>"));
        // Download base, reference folder, plugins folder, and the 32-bit flag set off.
        m_locations = {"http://dl.example/fw/", kRef, kPlugins, false};
        m_drive.m_pidProductName = "Zorvex Portable 2TB";
        m_drive.m_serialNumber = "NA8F21QX";
        m_drive.m_fwRevisionText = "1.019";
    }

    static std::string Device(const std::string& pid, const std::string& plugin, const std::string& fwUrl,
                              const std::string& fwVersion, const std::string& sha256 = std::string(64, 'b'))
    {
        return "<Device><ProductID>" + pid + "</ProductID><VendorID>0F00</VendorID><ProductName>Table name " + pid +
               "</ProductName><FWVersion>" + fwVersion +
               "</FWVersion><SupportedFWVersion>1.010 1.011"
               "</SupportedFWVersion><FWFileURL>" +
               fwUrl + "</FWFileURL><DevicePluginName>" + plugin +
               "</DevicePluginName><DevicePluginFileURL_Win>Plugins/Win/" + plugin +
               ".zip</DevicePluginFileURL_Win><FWFileSHA256>" + sha256 + "</FWFileSHA256><DevicePluginFileSHA256>" +
               std::string(64, 'E') + "</DevicePluginFileSHA256></Device>";
    }

    bool Fill(int productId)
    {
        // The table path given here is the one the failure log line names.
        return FillDeviceData(*m_table, productId, "/opt/qv/Ref/DeviceTable.dat", m_locations, m_drive, m_data,
                              m_resultCode);
    }

    TempDir m_dir;
    std::unique_ptr<CDevTblMgr> m_table;
    DeviceFileLocations m_locations;
    DeviceTableDrive m_drive;
    DeviceData m_data;
    unsigned m_resultCode = 0;
};

TEST_F(DeviceDataTest, PlxDriveOnA64BitSystem)
{
    m_drive.m_volumeLetters = {"E", "F"};
    // Fill returns true when the product id is in the table.
    ASSERT_TRUE(Fill(0x1234));

    EXPECT_EQ(m_data.m_deviceEntry, m_table->Find(0x1234));
    EXPECT_EQ(m_data.m_bridgeType, kBridgePlx);
    EXPECT_EQ(m_data.m_requiredModuleVersion, "1.0.3.2");
    EXPECT_EQ(m_data.m_devTableVersion, "42");
    EXPECT_EQ(m_data.m_fwFileUrl, "http://dl.example/fw/Bin/PLX/fw_1012.bin");
    EXPECT_EQ(m_data.m_fwFileSignedName, "Bin/PLX/fw_1012.bin");
    // Local names are the program's own, never the table's.
    EXPECT_EQ(m_data.m_fwFile, kPlugins / ("x64/data/fw-" + std::string(64, 'a') + ".img"));
    EXPECT_EQ(m_data.m_fwFileSha256, std::string(64, 'a'));
    // versions1.bin sits beside the firmware, in the folder of its URL.
    EXPECT_EQ(m_data.m_versionsBinUrl, "http://dl.example/fw/Bin/PLX/versions1.bin");
    EXPECT_EQ(m_data.m_versionsBinFile, kPlugins / "data/versions1.bin");
    EXPECT_EQ(m_data.m_versionsBinFile64, kPlugins / "x64/data/versions1.bin");
    EXPECT_EQ(m_data.m_newFwVersion, 1012u);
    // The firmware number reads as thousandths: 1012 becomes "1.012", and 20 further down becomes
    // "0.020".
    EXPECT_EQ(m_data.m_newFwVersionText, "1.012");
    EXPECT_EQ(m_data.m_supportedFwVersions, "1.010 1.011");
    EXPECT_EQ(m_data.m_pluginZipUrl, "http://dl.example/fw/Plugins/Win/PLXDevicePlugin.zip");
    EXPECT_EQ(m_data.m_pluginZipSignedName, "Plugins/Win/PLXDevicePlugin.zip");
    EXPECT_EQ(m_data.m_pluginZipFile, kRef / "PluginPackage.zip");
    EXPECT_EQ(m_data.m_pluginZipSha256, std::string(64, 'e'));
    // The module is the plugin name plus .so, in the plugins folder.
    EXPECT_EQ(m_data.m_moduleFile, kPlugins / "PLXDevicePlugin.so");
    // Volume letters get a colon and stand in parentheses; two blanks separate the name, the
    // serial number and the firmware revision.
    EXPECT_EQ(m_data.m_driveDescription, "Zorvex Portable 2TB (E:, F:)  SN: NA8F21QX  v1.019");
    EXPECT_EQ(m_resultCode, 0u);
}

TEST_F(DeviceDataTest, PlxImageOnA32BitSystemGoesToTheDataFolder)
{
    m_locations.m_os32Bit = true;
    ASSERT_TRUE(Fill(0x1234));
    EXPECT_EQ(m_data.m_fwFile, kPlugins / ("data/fw-" + std::string(64, 'a') + ".img"));
    // With no volume letters, the parentheses are left out.
    EXPECT_EQ(m_data.m_driveDescription, "Zorvex Portable 2TB  SN: NA8F21QX  v1.019");
}

TEST_F(DeviceDataTest, MountPointsAreShownAsTheyAre)
{
    m_drive.m_volumeLetters = {"/media/qv/ZORVEX", "/media/qv/MY BACKUP"};
    // Entries longer than one letter get no colon.
    ASSERT_TRUE(Fill(0x1234));
    EXPECT_EQ(m_data.m_driveDescription,
              "Zorvex Portable 2TB (/media/qv/ZORVEX, /media/qv/MY BACKUP)  SN: NA8F21QX  v1.019");
}

TEST_F(DeviceDataTest, OtherFamiliesKeepWhatDoesNotConcernThem)
{
    // Set beforehand to show that a device outside kBridgePlx leaves the versions file URL alone.
    m_data.m_versionsBinUrl = "kept";
    m_drive.m_volumeLetters = {"G"};
    ASSERT_TRUE(Fill(0xA1));
    EXPECT_EQ(m_data.m_bridgeType, kBridgeJMicron);
    EXPECT_EQ(m_data.m_requiredModuleVersion, "1.2.0.0");
    // Outside kBridgePlx the image goes straight into the plugins folder, not into data or
    // x64/data.
    EXPECT_EQ(m_data.m_fwFile, kPlugins / ("fw-" + std::string(64, 'b') + ".img"));
    // The signed name keeps the table's backslashes as written.
    EXPECT_EQ(m_data.m_fwFileSignedName, "Bin\\JMicron\\jm.bin");
    EXPECT_EQ(m_data.m_versionsBinUrl, "kept");
    EXPECT_EQ(m_data.m_newFwVersionText, "0.020");
    EXPECT_EQ(m_data.m_driveDescription, "Zorvex Portable 2TB (G:)  SN: NA8F21QX  v1.019");

    // A module of no known family leaves the required version as it was.
    ASSERT_TRUE(Fill(0x0FFF));
    EXPECT_EQ(m_data.m_bridgeType, kBridgeNone);
    // Still the value from the previous Fill, since m_data is reused.
    EXPECT_EQ(m_data.m_requiredModuleVersion, "1.2.0.0");
    EXPECT_EQ(m_data.m_moduleFile, kPlugins / "OtherPlugin.so");
}

TEST_F(DeviceDataTest, DescriptionOfNoDiskAndBrickedDrives)
{
    m_drive.m_isNoDiskDevice = true;
    m_drive.m_volumeLetters = {"E"};
    ASSERT_TRUE(Fill(0x0FFF));
    // A no-disk drive is described by the table's product name and the serial number, without
    // volumes or firmware revision, even though a volume is set.
    EXPECT_EQ(m_data.m_driveDescription, "Table name 0FFF  SN: NA8F21QX");

    // A drive left without firmware keeps the description from its record.
    m_drive = {};
    // The drive was reset first, so only the bricked flag differs from a default drive.
    m_drive.m_isBricked = true;
    m_data.m_driveDescription = "From the record";
    ASSERT_TRUE(Fill(0x1234));
    EXPECT_EQ(m_data.m_driveDescription, "From the record");
}

TEST_F(DeviceDataTest, AbsentProductIdIsUpToDate)
{
    ScopedLog log;
    m_data.m_driveDescription = "unchanged";
    // An unknown product id returns false with result code 6, leaves the description alone, and
    // logs one error line naming the PID in upper-case hex and the table path.
    EXPECT_FALSE(Fill(0xBEEF));
    EXPECT_EQ(m_resultCode, 6u);
    EXPECT_EQ(m_data.m_deviceEntry, nullptr);
    EXPECT_EQ(m_data.m_driveDescription, "unchanged");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"*** SW_ERROR *** CUpdateController::ExtractDeviceData - Lookup "
                                                    "of PID 0xBEEF failed for local file /opt/qv/Ref/DeviceTable.dat"});
}

} // namespace
