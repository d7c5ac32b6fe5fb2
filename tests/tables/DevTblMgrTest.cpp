/*
 * Tests how CDevTblMgr reads a device table XML file: the header and the Win version block, every
 * device field, which fields are required or must be well formed, how unknown elements are
 * skipped, and how a plugin name maps to a bridge family and its required module version. Each
 * test writes its XML into the fixture's temporary folder and either reads it or captures the
 * refusal text.
 */
#include "TableTestSupport.h"

#include "support/ScopedLog.h"
#include "tables/DevTblMgr.h"

#include <gtest/gtest.h>

#include <memory>

using namespace table_tests;
using testing_support::ScopedLog;
using testing_support::TempDir;
using Strings = std::vector<std::string>;

namespace {

// A complete Win version block, used by every valid table below.
const Fields kWin = {{"UpdaterVer", "2.1.0.7"}, {"PLXVer", "1.0.3.2"},     {"JMicronVer", "1.2.0.0"},
                     {"InitioVer", "3.0.0.1"},  {"SymwaveVer", "4.0.0.9"}, {"CFUVer", "5.5.5.5"}};

// Every one of these fields is required: the loop in IncompleteVersionsOrDeviceRejectTheWholeTable
// drops each in turn and expects a refusal.
const Fields kDevice = {{"ProductID", "1234"},
                        {"VendorID", "0F00"},
                        {"ProductName", "Zorvex Portable 2TB"},
                        {"FWVersion", "1012"},
                        {"FWFileURL", "Bin/PLX/fw_1012.bin"},
                        {"FWFileSHA256", std::string(64, 'a')},
                        {"DevicePluginName", "PLXDevicePlugin"},
                        {"DevicePluginFileURL_Win", "Plugins/Win/PLXDevicePlugin.zip"},
                        {"DevicePluginFileSHA256", std::string(64, 'b')}};

std::string Device(const Fields& fields)
{
    return "<Device>" + Elements(fields) + "</Device>";
}

std::string Versions(const Fields& win = kWin)
{
    // The Mac block carries a different UpdaterVer, so a test can tell that only the Win values
    // are taken.
    return "<Versions><DevTableVer>42</DevTableVer><Win>" + Elements(win) + "</Win><Mac>" +
           Elements(With(kWin, "UpdaterVer", "9.9.9.9")) + "</Mac></Versions>";
}

std::string Table(const std::string& body)
{
    return "<DeviceTable>" + body + "</DeviceTable>";
}

class DevTblMgrTest : public ::testing::Test {
protected:
    std::unique_ptr<CDevTblMgr> Read(const std::string& xml)
    {
        // Any throw from the constructor fails the test.
        return std::make_unique<CDevTblMgr>(WriteXml(m_dir, xml));
    }

    // The reason the reader gave for refusing the table.
    std::string Refusal(const std::string& xml)
    {
        const auto path = WriteXml(m_dir, xml);
        const std::string text = ThrownText([&] { CDevTblMgr table(path); });
        const std::string head = "XmlParser::ParseUrl:URL = " + path.string() + "\n";
        // The thrown text is expected as the parser's URL line, then the reason and a newline;
        // anything else is returned whole and marked, so the mismatch shows in the failure.
        if (text.rfind(head, 0) != 0 || text.back() != '\n')
            return "unexpected form: " + text;
        return text.substr(head.size(), text.size() - head.size() - 1);
    }

    TempDir m_dir;
};

TEST_F(DevTblMgrTest, ReadsHeaderVersionsAndEveryDeviceField)
{
    // Mixed-case hex; the entry must hold it in lower case.
    const std::string digest = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
    const auto table =
        Read(Table("<FwRelNotesURL> http://notes.example/ </FwRelNotesURL>" + Versions() + Device(kDevice) +
                   Device({{"ProductID", "00a1"},
                           {"VendorID", "0F00"},
                           {"ProductName", "Zorvex Desk 4TB"},
                           {"FWVersion", "2003"},
                           {"SupportedFWVersion", " 2.001 2.002 "},
                           {"MinimumFWVersion", "2.000"},
                           {"FWReleaseDate", "2024-01-01"},
                           {"FWReleaseNotesStrId", "IDS_NOTES"},
                           {"FWFileURL", "Bin/Initio/fw.bin"},
                           {"FWFileSHA256", digest},
                           {"DevicePluginName", "InitioDevicePlugin"},
                           {"DevicePluginFileURL_Mac", "mac.zip"},
                           {"DevicePluginFileURL_Win", "Plugins/Win/Initio.zip"},
                           {"DevicePluginFileSHA256", std::string(64, 'C')}})));

    // Blanks around element text are trimmed.
    EXPECT_EQ(table->FwRelNotesUrl(), "http://notes.example/");
    EXPECT_EQ(table->TableVersion(), "42");
    // The Win block counts; the Mac block is read over.
    EXPECT_EQ((Strings{table->UpdaterVersion(), table->PlxVersion(), table->JMicronVersion(), table->InitioVersion(),
                       table->SymwaveVersion(), table->CfuVersion()}),
              (Strings{"2.1.0.7", "1.0.3.2", "1.2.0.0", "3.0.0.1", "4.0.0.9", "5.5.5.5"}));

    ASSERT_EQ(table->Entries().size(), 2u);
    // ProductID "00a1" is read as hexadecimal, with lower case and leading zeros allowed, giving
    // 0xA1.
    const CDeviceEntry* desk = table->Find(0xA1);
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ((Strings{desk->m_vendorId, desk->m_productId, desk->m_productName, desk->m_fwVersion,
                       desk->m_supportedFwVersion, desk->m_minimumFwVersion, desk->m_fwFileUrl,
                       desk->m_devicePluginName, desk->m_devicePluginFileUrlWin}),
              (Strings{"0F00", "00a1", "Zorvex Desk 4TB", "2003", "2.001 2.002", "2.000", "Bin/Initio/fw.bin",
                       "InitioDevicePlugin", "Plugins/Win/Initio.zip"}));
    EXPECT_EQ(desk->m_fwFileSha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(desk->m_devicePluginFileSha256, std::string(64, 'c'));

    const CDeviceEntry* portable = table->Find(0x1234);
    ASSERT_NE(portable, nullptr);
    // Optional fields that are left out read as empty.
    EXPECT_EQ(portable->m_supportedFwVersion, "");
    EXPECT_EQ(portable->m_fwFileSha256, std::string(64, 'a'));
    EXPECT_EQ(table->Find(0x1235), nullptr);
}

TEST_F(DevTblMgrTest, KeyIsTheProductIdAloneAndTheLaterEntryCounts)
{
    // The second device shares ProductID 1234 but not VendorID, and it replaces the first.
    const auto table = Read(
        Table(Versions() + Device(kDevice) + Device(With(With(kDevice, "VendorID", "0F01"), "ProductName", "Later"))));
    ASSERT_EQ(table->Entries().size(), 1u);
    EXPECT_EQ(table->Find(0x1234)->m_productName, "Later");
}

TEST_F(DevTblMgrTest, TableWithoutVersionsParsesWithEmptyVersions)
{
    const auto table = Read(Table(Device(kDevice)));
    EXPECT_NE(table->Find(0x1234), nullptr);
    EXPECT_EQ(table->UpdaterVersion(), "");
    EXPECT_EQ(table->TableVersion(), "");
}

TEST_F(DevTblMgrTest, MissingFileGivesAnEmptyTable)
{
    // A missing file is not a refusal: the constructor returns with no entries.
    const CDevTblMgr table(m_dir / "absent.xml");
    EXPECT_TRUE(table.Entries().empty());
}

TEST_F(DevTblMgrTest, IncompleteVersionsOrDeviceRejectTheWholeTable)
{
    const std::string versionsReason = "CDevTblMgr::HandleElementEnd:Not all Version Element data was read";
    EXPECT_EQ(Refusal(Table(Device(kDevice) + Versions(Without(kWin, "CFUVer")))), versionsReason);
    // A value of only blanks counts as missing.
    EXPECT_EQ(Refusal(Table(Versions(With(kWin, "UpdaterVer", "  ")))), versionsReason);
    // Here DevTableVer is the element left out.
    EXPECT_EQ(Refusal(Table("<Versions><Win>" + Elements(kWin) + "</Win></Versions>")), versionsReason);

    for (const auto& [name, text] : kDevice) {
        // Device 0001 is complete, so the refusal can come only from the second device, which
        // lacks one field.
        EXPECT_EQ(
            Refusal(Table(Versions() + Device(With(kDevice, "ProductID", "0001")) + Device(Without(kDevice, name)))),
            "CDevTblMgr::HandleElementEnd:Not all Device Element data was read")
            << name;
    }
}

TEST_F(DevTblMgrTest, ValuesThatBecomeNumbersOrFileNamesMustBeValid)
{
    const struct {
        const char* element;
        std::string text;
    } cases[] = {
        {"ProductID", "12G4"},
        {"ProductID", "10000"},
        // Read as a string these would sort or parse into some other level.
        {"FWVersion", "1.012"},
        {"FWVersion", "-1"},
        // Names that would put a file outside its folder.
        {"FWFileURL", "Bin/PLX/"},
        {"FWFileURL", "Bin/PLX/.."},
        {"DevicePluginFileURL_Win", "Plugins/Win/."},
        {"DevicePluginName", "../../lib/evil"},
        {"DevicePluginName", "sub\\PLXDevicePlugin"},
        {"FWFileSHA256", std::string(63, 'a')},
        {"FWFileSHA256", std::string(64, 'g')},
        {"DevicePluginFileSHA256", std::string(65, 'a')},
        // A declared size is a whole number of bytes above 0.
        {"FWFileSize", "0"},
        {"FWFileSize", "12k"},
        {"FWFileSize", "0123"},
        {"DevicePluginFileSize", "-5"},
        {"DevicePluginFileSize", "1234567890123456"},
    };
    // Each case changes one field of an otherwise valid device and expects a refusal that names
    // that element and its text.
    for (const auto& c : cases) {
        // For the ProductID cases the message names the bad text itself as the PID; for all others
        // it names the valid 1234.
        const std::string pid = std::string(c.element) == "ProductID" ? c.text : "1234";
        EXPECT_EQ(Refusal(Table(Versions() + Device(With(kDevice, c.element, c.text)))),
                  "CDevTblMgr::HandleElementEnd:Invalid " + std::string(c.element) + " " + c.text +
                      " in Device Section for PID " + pid);
    }
}

TEST_F(DevTblMgrTest, DeclaredSizesAreOptional)
{
    const auto sized = Read(
        Table(Versions() + Device(With(With(kDevice, "FWFileSize", "1048640"), "DevicePluginFileSize", "358841"))));
    ASSERT_NE(sized->Find(0x1234), nullptr);
    EXPECT_EQ(sized->Find(0x1234)->m_fwFileSize, 1048640u);
    EXPECT_EQ(sized->Find(0x1234)->m_devicePluginFileSize, 358841u);
    const auto unsized = Read(Table(Versions() + Device(kDevice)));
    ASSERT_NE(unsized->Find(0x1234), nullptr);
    // Declared sizes are kept as numbers; with none given, both read 0.
    EXPECT_EQ(unsized->Find(0x1234)->m_fwFileSize, 0u);
    EXPECT_EQ(unsized->Find(0x1234)->m_devicePluginFileSize, 0u);
}

TEST_F(DevTblMgrTest, UnknownElementsAreSkippedWithEverythingInsideAndLoggedInDevice)
{
    ScopedLog log;
    // "Notes" at the root hides a device 0BAD that must not be read. substr(10) drops the leading
    // "<Versions>", so the Comment element, with a Win inside it, sits in the Versions block ahead
    // of the real Win. Extra holds markup that looks like a device field and a device.
    const auto table = Read("<DeviceTable><Notes><Device>" + Elements(With(kDevice, "ProductID", "0BAD")) +
                            "</Device></Notes>" + "<Versions><Comment><Win/></Comment>" + Versions().substr(10) +
                            Device(With(kDevice, "Extra", "<ProductID>FFFF</ProductID><Device/>")) + "</DeviceTable>");

    // Only device 1234 is taken; neither 0BAD nor the FFFF inside Extra adds an entry.
    ASSERT_EQ(table->Entries().size(), 1u);
    EXPECT_NE(table->Find(0x1234), nullptr);
    EXPECT_EQ(table->UpdaterVersion(), "2.1.0.7");
    // Exactly one log line: skipping at the root or in Versions writes nothing, and only the
    // Device section logs.
    EXPECT_EQ(log.Lines(), Strings{"Unknown Element Extra in Device Section"});
}

TEST_F(DevTblMgrTest, AnyOtherRootIsRejected)
{
    EXPECT_EQ(Refusal("<ProductIdTable/>"),
              "CDevTblMgr::HandleElementStart:Unexpected Element ProductIdTable in outside of DeviceTable Section");
}

TEST_F(DevTblMgrTest, BridgeTypeAndRequiredModuleVersionFromTheModuleName)
{
    // A table with only the version block is enough, since the required versions come from Win.
    const auto table = Read(Table(Versions()));
    const struct {
        const char* pluginName;
        BridgeType type;
        const char* version;
    } cases[] = {
        {"PLXDevicePlugin", kBridgePlx, "1.0.3.2"},
        {"InitioDevicePlugin", kBridgeInitio, "3.0.0.1"},
        {"JMicronDevicePluginV2", kBridgeJMicron, "1.2.0.0"},
        {"SymwaveDevicePlugin", kBridgeSymwave, "4.0.0.9"},
        {"NewCfuDevicePlugin", kBridgeCfu, "5.5.5.5"},
        // The first tag in the family order wins.
        {"InitioDevicePlugin_PLXDevicePlugin", kBridgePlx, "1.0.3.2"},
        {"plxdeviceplugin", kBridgeNone, nullptr},
        {"", kBridgeNone, nullptr},
    };
    for (const auto& c : cases) {
        // The match is case sensitive, as the lower-case name shows, and the family tag may sit
        // anywhere in the name, as NewCfuDevicePlugin and JMicronDevicePluginV2 show.
        const BridgeType type = CDevTblMgr::BridgeTypeOf(c.pluginName);
        EXPECT_EQ(type, c.type) << c.pluginName;
        const std::string* version = table->RequiredModuleVersion(type);
        EXPECT_EQ(version ? *version : "<none>", c.version ? c.version : "<none>") << c.pluginName;
    }
}

} // namespace
