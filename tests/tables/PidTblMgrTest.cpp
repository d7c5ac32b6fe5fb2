/*
 * Tests CPidTblMgr, which parses a ProductIdTable XML file into entries keyed by product and
 * vendor id. It also tests ReadPidTblData, which copies one entry's values into a PidTblData for
 * the controller. The helpers build the XML from field lists, write it with WriteXml, and then
 * either read the table or capture the text of the exception the reader throws. The tests cover
 * the header and default traits, lookup keys, the order of instance ids, a missing file, rejection
 * of incomplete or malformed devices, skipping of unknown elements and the root element check.
 */
#include "TableTestSupport.h"

#include "framework/ProductIds.h"
#include "framework/TextFormat.h"
#include "support/ScopedLog.h"
#include "tables/PidTblData.h"
#include "tables/PidTblMgr.h"

#include <gtest/gtest.h>

#include <memory>

using namespace table_tests;
using testing_support::ScopedLog;
using testing_support::TempDir;
using Strings = std::vector<std::string>;

namespace {

// A complete device whose disk instance id contains an escaped ampersand. The other tests derive
// their variants from it with With and Without.
const Fields kDevice = {{"ProductID", "1234"},
                        {"VendorID", "0F00"},
                        {"ProductName", "Zorvex Portable 2TB"},
                        {"ProductNameStrId", "IDS_PORTABLE_2TB"},
                        {"DiskInstanceId", "USBSTOR\\DISK&amp;VEN_ZORVEX&amp;PROD_PORTABLE"}};

std::string Device(const Fields& fields)
{
    return "<Device>" + Elements(fields) + "</Device>";
}

std::string Table(const std::string& body)
{
    return "<ProductIdTable>" + body + "</ProductIdTable>";
}

class PidTblMgrTest : public ::testing::Test {
protected:
    std::unique_ptr<CPidTblMgr> Read(const std::string& xml)
    {
        // The file is parsed in the constructor, so a refused table throws from this call.
        return std::make_unique<CPidTblMgr>(WriteXml(m_dir, xml));
    }

    // The reason the reader gave for refusing the table, from the parse
    // exception "XmlParser::ParseUrl:URL = <path>\n<reason>\n".
    std::string Refusal(const std::string& xml)
    {
        const auto path = WriteXml(m_dir, xml);
        const std::string text = ThrownText([&] { CPidTblMgr table(path); });
        const std::string head = "XmlParser::ParseUrl:URL = " + path.string() + "\n";
        // rfind(head, 0) tests whether the text starts with head. Any other form is returned
        // whole, so a failing test shows the unexpected message rather than a cut-off piece of it.
        if (text.rfind(head, 0) != 0 || text.back() != '\n')
            return "unexpected form: " + text;
        // The head and the final newline are dropped, leaving only the reason.
        return text.substr(head.size(), text.size() - head.size() - 1);
    }

    TempDir m_dir;
};

TEST_F(PidTblMgrTest, ReadsEveryFieldWithDefaultsAndHeader)
{
    ScopedLog log;
    // The header shows how values are cleaned: " 7 " becomes "7" and "$$Rev: 41$" becomes "Rev:
    // 41". The date loses its dollar signs but keeps the space before the last one.
    const auto table = Read(Table("<Version> 7 </Version><LastChangedDate>$Date: 2024-03-01 $</LastChangedDate>"
                                  "<Revision>$$Rev: 41$</Revision>"
                                  "<Locale><tu><tuv lang=\"en\"><seg>Portable</seg></tuv></tu></Locale>" +
                                  Device(kDevice) +
                                  Device({{"ProductID", "abcd"},
                                          {"VendorID", "0f00"},
                                          {"ProductName", "  Zorvex Desk 4TB  "},
                                          {"ProductNameStrId", "IDS_DESK"},
                                          {"HasEncryption", "false"},
                                          {"ExternalPower", "False"},
                                          {"DismountRequired", "no"},
                                          {"Keelworks", "true"},
                                          {"DiskInstanceId", "DISK-D"},
                                          {"CdRomInstanceId", "CD-D"},
                                          {"Disk1394InstanceId", ""},
                                          {"CdRom1394InstanceId", "CD1394-D"},
                                          {"ButtonExists", "TRUE"},
                                          {"LEDExists", "maybe"}})));

    EXPECT_EQ(table->TableVersion(), "7");
    EXPECT_EQ(table->LastChangedDate(), "Date: 2024-03-01 ");
    EXPECT_EQ(table->Revision(), "Rev: 41");
    // Reading logs exactly one line, with the version, revision and date.
    EXPECT_EQ(log.Lines(), Strings{"    PID Table Version: 7  Rev: 41  Date: 2024-03-01 "});

    ASSERT_EQ(table->Entries().size(), 2u);
    const CPidTblEntry* portable = table->Lookup(0x1234, 0x0F00);
    ASSERT_NE(portable, nullptr);
    EXPECT_EQ(portable->m_productName, "Zorvex Portable 2TB");
    EXPECT_EQ(portable->m_productNameStrId, "IDS_PORTABLE_2TB");
    // Unstated traits take their defaults.
    EXPECT_EQ((Strings{portable->m_hasEncryption, portable->m_externalPower, portable->m_dismountRequired,
                       portable->m_keelworks, portable->m_buttonExists, portable->m_ledExists}),
              (Strings{"TRUE", "TRUE", "TRUE", "FALSE", "FALSE", "FALSE"}));
    // The accessors read the stored flag texts, so the default TRUE values make all three true.
    EXPECT_TRUE(portable->HasEncryption() && portable->HasExternalPower() && portable->IsDismountRequired());

    const CPidTblEntry* desk = table->Lookup(0xABCD, 0x0F00);
    ASSERT_NE(desk, nullptr);
    // The id text is kept as written while lookup uses its hex value, so "abcd" is found by
    // 0xABCD.
    EXPECT_EQ(desk->m_productId, "abcd");
    EXPECT_EQ(desk->m_productName, "Zorvex Desk 4TB");
    // Flags are upper-cased; a value that is neither TRUE nor FALSE is ignored.
    EXPECT_EQ((Strings{desk->m_hasEncryption, desk->m_externalPower, desk->m_dismountRequired, desk->m_keelworks,
                       desk->m_buttonExists, desk->m_ledExists}),
              (Strings{"FALSE", "FALSE", "TRUE", "TRUE", "TRUE", "FALSE"}));
    EXPECT_FALSE(desk->HasEncryption());
    EXPECT_FALSE(desk->HasExternalPower());
    EXPECT_TRUE(desk->IsDismountRequired());
    // An empty optional id stays empty rather than being refused.
    EXPECT_EQ(desk->m_disk1394InstanceId, "");
}

TEST_F(PidTblMgrTest, LookupIsByProductAndVendorId)
{
    const auto table = Read(Table(Device(kDevice) + Device(With(kDevice, "VendorID", "0F01")) +
                                  Device(With(With(kDevice, "ProductID", "1234"), "ProductName", "Later"))));

    // Key puts the product id in the high 16 bits and the vendor id in the low 16, so 0x1234 and
    // 0x0F00 give 0x12340F00.
    EXPECT_EQ(CPidTblMgr::Key(0x1234, 0x0F00), 0x12340F00u);
    ASSERT_EQ(table->Entries().size(), 2u);
    // Entries is ordered by key, so its first element is the smallest key.
    EXPECT_EQ(table->Entries().begin()->first, 0x12340F00u);
    // Of two entries with the same ids the later one counts.
    ASSERT_NE(table->Lookup(0x1234, 0x0F00), nullptr);
    EXPECT_EQ(table->Lookup(0x1234, 0x0F00)->m_productName, "Later");
    EXPECT_NE(table->Lookup(0x1234, 0x0F01), nullptr);

    EXPECT_EQ(table->Lookup(0x1234, 0x0F02), nullptr);
    // Swapping the two ids gives another key, so nothing is found.
    EXPECT_EQ(table->Lookup(0x0F00, 0x1234), nullptr);
    EXPECT_EQ(table->Lookup(0, 0x0F00), nullptr);
    // Ids that are wider than USB's do not alias onto a stored key.
    EXPECT_EQ(table->Lookup(0x11234, 0x0F00), nullptr);
    EXPECT_EQ(table->Lookup(0x1234, 0x10F00), nullptr);
}

TEST_F(PidTblMgrTest, InstanceIdsFollowKeyOrderSkippingEmptyOnes)
{
    // The keys are 0x20000001 and 0x1000FFFF, so Low comes first although it was written second.
    // Within an entry, the ids come in the order disk, CD-ROM, disk 1394, CD-ROM 1394, whatever
    // the element order, and empty ones are left out.
    const Fields high = {{"ProductID", "2000"},       {"VendorID", "0001"},          {"ProductName", "High"},
                         {"ProductNameStrId", "IDS"}, {"CdRom1394InstanceId", "H4"}, {"DiskInstanceId", "H1"},
                         {"CdRomInstanceId", ""},     {"Disk1394InstanceId", "H3"}};
    const Fields low = {{"ProductID", "1000"},       {"VendorID", "FFFF"},     {"ProductName", "Low"},
                        {"ProductNameStrId", "IDS"}, {"DiskInstanceId", "L1"}, {"CdRomInstanceId", "L2"}};
    const auto table = Read(Table(Device(high) + Device(low)));
    EXPECT_EQ(table->InstanceIds(), (Strings{"L1", "L2", "H1", "H3", "H4"}));
}

TEST_F(PidTblMgrTest, MissingFileGivesAnEmptyTable)
{
    // A missing file is not an error: the constructor returns with no entries and throws nothing.
    const CPidTblMgr table(m_dir / "absent.xml");
    EXPECT_TRUE(table.Entries().empty());
    EXPECT_TRUE(table.InstanceIds().empty());
    EXPECT_EQ(table.Lookup(0x1234, 0x0F00), nullptr);
}

TEST_F(PidTblMgrTest, IncompleteDeviceRejectsTheWholeTable)
{
    // The ProductID text for the no-disk device is its id as four upper-case hex digits.
    const std::string noDisk = FormatText("%4.4X", static_cast<unsigned>(kNoDiskProductId));
    const auto withoutDisk = Without(kDevice, "DiskInstanceId");

    // The no-disk device needs no disk instance id.
    const auto table = Read(Table(Device(With(withoutDisk, "ProductID", noDisk))));
    // The no-disk entry is stored without a disk id and adds no instance ids.
    EXPECT_NE(table->Lookup(kNoDiskProductId, 0x0F00), nullptr);
    EXPECT_TRUE(table->InstanceIds().empty());

    const struct {
        Fields device;
        std::string reason;
    } cases[] = {
        {withoutDisk,
         "CPidTblMgr::HandleElementEnd:Critical device data elements missing [ DiskInstanceId ] for PID 1234"},
        {With(kDevice, "DiskInstanceId", "   "),
         "CPidTblMgr::HandleElementEnd:Critical device data elements missing [ DiskInstanceId ] for PID 1234"},
        {Without(Without(kDevice, "ProductID"), "ProductName"),
         "CPidTblMgr::HandleElementEnd:Critical device data elements missing [ ProductID ProductName ]"},
        {Without(Without(kDevice, "VendorID"), "ProductNameStrId"),
         "CPidTblMgr::HandleElementEnd:Critical device data elements missing [ VendorID ProductNameStrId ] for PID "
         "1234"},
    };
    for (const auto& c : cases) {
        ScopedLog log;
        // Good entries before the bad one do not save the table.
        EXPECT_EQ(Refusal(Table(Device(With(kDevice, "ProductID", "0001")) + Device(c.device))), c.reason);
        // The reason is logged as it is found.
        EXPECT_TRUE(log.Contains(c.reason.substr(std::string("CPidTblMgr::HandleElementEnd:").size())));
    }
}

TEST_F(PidTblMgrTest, MalformedIdsAreRejectedNotReadAsSomeNumber)
{
    const struct {
        const char* element;
        const char* text;
        const char* reason;
    } cases[] = {
        {"ProductID", "12G4", "CPidTblMgr::HandleElementEnd:Invalid ProductID 12G4 in Device Section"},
        {"ProductID", "0x1234", "CPidTblMgr::HandleElementEnd:Invalid ProductID 0x1234 in Device Section"},
        {"ProductID", "11234", "CPidTblMgr::HandleElementEnd:Invalid ProductID 11234 in Device Section"},
        {"VendorID", "0F 00", "CPidTblMgr::HandleElementEnd:Invalid VendorID 0F 00 in Device Section for PID 1234"},
        {"VendorID", "\n0F00\n",
         "CPidTblMgr::HandleElementEnd:Invalid VendorID \n0F00\n in Device Section for PID 1234"},
    };
    // A ProductID must be plain hex of at most four digits, so a non-hex digit, a "0x" prefix or
    // five digits are refused. Surrounding spaces are trimmed, but surrounding newlines are not,
    // so "\n0F00\n" is refused and quoted in the reason as written.
    for (const auto& c : cases)
        EXPECT_EQ(Refusal(Table(Device(With(kDevice, c.element, c.text)))), c.reason) << c.text;

    // Spaces around a value are not part of it.
    EXPECT_NE(Read(Table(Device(With(kDevice, "ProductID", "  1234 "))))->Lookup(0x1234, 0x0F00), nullptr);
}

TEST_F(PidTblMgrTest, UnknownElementsAreSkippedWithEverythingInside)
{
    ScopedLog log;
    // Unknown elements are skipped together with their children, so only the 1234 entry is stored.
    // The Version after them is still read.
    const auto table = Read("<ProductIdTable><Comment>old <b>bold</b></Comment>"
                            // A Device inside an unknown element is not one of the table's.
                            "<Retired>" +
                            Device(With(kDevice, "ProductID", "0BAD")) +
                            "</Retired>"
                            // Unknown elements inside Locale do not leave the reader skipping.
                            "<Locale><tu><note><x/></note><tuv><seg>s</seg></tuv></tu></Locale>" +
                            Device(With(kDevice, "Extra", "<ProductID>FFFF</ProductID><Device/>")) +
                            "<Version>3</Version>" + "</ProductIdTable>");

    ASSERT_EQ(table->Entries().size(), 1u);
    EXPECT_NE(table->Lookup(0x1234, 0x0F00), nullptr);
    EXPECT_EQ(table->TableVersion(), "3");
}

TEST_F(PidTblMgrTest, AnyOtherRootIsRejected)
{
    // A table whose root element is not ProductIdTable is refused at its first element.
    EXPECT_EQ(Refusal("<DeviceTable>" + Device(kDevice) + "</DeviceTable>"),
              "CPidTblMgr::HandleElementStart:Unexpected Element DeviceTable in outside of ProductIdTable Section");
}

class ReadPidTblDataTest : public PidTblMgrTest {
protected:
    // Read before the log starts, so the log holds only the lookup's lines.
    std::unique_ptr<CPidTblMgr> m_table = Read(Table(Device(With(kDevice, "HasEncryption", "FALSE"))));
    // This member must stay declared after m_table, because members are initialized in declaration
    // order.
    ScopedLog m_log;
    PidTblData m_data;
};

TEST_F(ReadPidTblDataTest, FoundEntryFillsTheControllerValues)
{
    // The flags become 0 or 1: HasEncryption FALSE gives 0, and the defaults of TRUE give 1.
    ASSERT_TRUE(ReadPidTblData(m_table.get(), 0x1234, 0x0F00, m_dir / "plain.xml", m_data));
    EXPECT_EQ(m_data.m_pidEntry, m_table->Lookup(0x1234, 0x0F00));
    EXPECT_EQ(m_data.m_pidProductName, "Zorvex Portable 2TB");
    EXPECT_EQ(m_data.m_hasEncryption, 0);
    EXPECT_EQ(m_data.m_externalPower, 1);
    EXPECT_EQ(m_data.m_dismountRequired, 1);
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(ReadPidTblDataTest, FailuresLogOneLineAndKeepTheValues)
{
    m_data.m_pidProductName = "before";
    // With no table the lookup fails with its own reason, and the values already in m_data are
    // left alone.
    EXPECT_FALSE(ReadPidTblData(nullptr, 0x1234, 0xF00, m_dir / "plain.xml", m_data));

    // errno is cleared so that the not-found line reports System Error = 0x0. The vendor id is
    // printed in hex without padding, as 0xF00.
    errno = 0;
    EXPECT_FALSE(ReadPidTblData(m_table.get(), 0x1235, 0xF00, m_dir / "plain.xml", m_data));

    EXPECT_EQ(m_data.m_pidProductName, "before");
    // After both failures, m_pidEntry is null and m_pidProductName keeps "before".
    EXPECT_EQ(m_data.m_pidEntry, nullptr);
    EXPECT_EQ(m_log.Lines(),
              (Strings{"*** SW_ERROR *** CUpdateController::ReadPidTblData - PID 0x1234, VID 0xF00 PID Table lookup "
                       "failed : PID Table not yet read",
                       "*** SW_ERROR *** CUpdateController::ReadPidTblData - PID 0x1235, VID 0xF00 PID Table lookup "
                       "failed : System Error = 0x0"}));
}

} // namespace
