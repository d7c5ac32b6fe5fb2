// EnumerateQvDrives over hand-made device lists: which ids count, which
// services are hubs, how the ids and the no-disk device's serial are read,
// and that ids too short for the rule are never read past their end.
#include "DriveScanSupport.h"

#include <gtest/gtest.h>

#include <new>
#include <utility>

using namespace drive_scan_tests;

namespace {

using Nodes = std::vector<std::pair<std::string, std::string>>; // instance id, service

// One device list together with everything EnumerateQvDrives is expected to report for it. The
// count is the return value and also the number of "found Device_ID" lines.
struct EnumerateCase {
    const char* name;
    Nodes nodes;
    int count;
    std::string vidText; // "" when no device matched: the ids keep what they held
    std::string pidText;
    std::string serial;
    bool dualDriveHub;
    std::string productName; // of the last product the table listed
};

// Makes gtest print only the case name when a parameterised case fails.
void PrintTo(const EnumerateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Handles are numbered by position ("node0", "node1", …), and each node's id and service come
// straight from the pair.
std::vector<platform::DeviceNode> MakeNodes(const Nodes& nodes)
{
    std::vector<platform::DeviceNode> list;
    for (const auto& [id, service] : nodes) {
        platform::DeviceNode node;
        node.handle = "node" + std::to_string(list.size());
        node.instanceId = id;
        node.service = service;
        list.push_back(node);
    }
    return list;
}

// Partner-vendor ids with product 700 followed by the digit. For example, PartnerProducts(1, 3)
// gives 7001 to 7003, with serials P1 to P3.
Nodes PartnerProducts(int first, int last)
{
    Nodes nodes;
    for (int p = first; p <= last; ++p)
        nodes.emplace_back("USB\\VID_F1B0&PID_700" + std::to_string(p) + "\\P" + std::to_string(p), "USBSTOR");
    return nodes;
}

class DriveScanEnumerate : public DriveScanFixture, public ::testing::WithParamInterface<EnumerateCase> {};

TEST_P(DriveScanEnumerate, CountIdsSerialAndHub)
{
    const EnumerateCase& c = GetParam();
    Start(LoadScenario("title empty\n"));
    // Every output starts from a sentinel, so the checks can tell a value that was written from
    // one left alone. Because hub starts true, every false expectation proves the walk cleared it.
    std::string vidText = "old";
    std::string pidText = "old";
    uint32_t vid = 0xDEAD;
    uint32_t pid = 0xBEEF;
    std::string serial = "stale";
    bool hub = true;

    // The last argument is false, so the walk logs each found id. The quiet walk below passes
    // true.
    EXPECT_EQ(m_scanner->EnumerateQvDrives(MakeNodes(c.nodes), vidText, vid, pidText, pid, serial, hub, false),
              c.count);

    // With no match, the text and numeric ids keep their sentinels. Otherwise the number is the
    // text read as hex, so "2FFF" is expected as 0x2FFF.
    EXPECT_EQ(vidText, c.vidText.empty() ? "old" : c.vidText);
    EXPECT_EQ(pidText, c.pidText.empty() ? "old" : c.pidText);
    EXPECT_EQ(vid, c.vidText.empty() ? 0xDEADu : std::stoul(c.vidText, nullptr, 16));
    EXPECT_EQ(pid, c.pidText.empty() ? 0xBEEFu : std::stoul(c.pidText, nullptr, 16));
    // The serial is always overwritten, usually to an empty string, since no case expects "stale".
    EXPECT_EQ(serial, c.serial);
    EXPECT_EQ(hub, c.dualDriveHub);
    EXPECT_EQ(m_fields.m_pidData.m_pidProductName, c.productName);
    EXPECT_EQ(LinesWith("*** SW_INFO *** found Device_ID:"), static_cast<size_t>(c.count));
}

// The no-disk device's id up to the backslash. The serial is read from whatever follows it.
const std::string kNoDisk = "USB\\VID_F1A0&PID_5000\\";

// By these cases, any product of the maker's vendor counts, the partner vendor counts only 7001 to
// 7008, and each bridge counts only for its one product id. The no-disk device's &MI_ interfaces
// are not counted. Hub nodes never count. Exact hub service names match ignoring case, while
// containment is case-sensitive. The no-disk serial is read in hex pairs and stops at a non-hex
// digit or a 00 pair. The shortest id that matches is the 21-character "USB\VID_F1A0&PID_2001".
INSTANTIATE_TEST_SUITE_P(
    Devices, DriveScanEnumerate,
    ::testing::Values(
        EnumerateCase{
            "OwnDevice", {{"USB\\VID_F1A0&PID_2001\\SER1", "USBSTOR"}}, 1, "F1A0", "2001", "", false, "QV Travelkin"},
        EnumerateCase{"OwnDeviceUnknownToTheTable",
                      {{"USB\\VID_F1A0&PID_2FFF\\SER1", "USBSTOR"}},
                      1,
                      "F1A0",
                      "2FFF",
                      "",
                      false,
                      ""},
        // Only 7003 is in the table: the later products keep its entry.
        EnumerateCase{"AllEightPartnerProducts", PartnerProducts(1, 8), 8, "F1B0", "7008", "", false, "Partner Drive"},
        EnumerateCase{"PartnerVendorOtherProducts",
                      {{"USB\\VID_F1B0&PID_7009\\P9", "USBSTOR"}, {"USB\\VID_F1B0&PID_0001\\P1", "USBSTOR"}},
                      0,
                      "",
                      "",
                      "",
                      false,
                      ""},
        EnumerateCase{"BridgeDefaultIds",
                      {{"USB\\VID_0928&PID_8000\\B1", "USBSTOR"}, {"USB\\VID_13FD&PID_1617\\6&1&0&2", ""}},
                      2,
                      "13FD",
                      "1617",
                      "",
                      false,
                      ""},
        EnumerateCase{"SameBridgeVendorsOtherProducts",
                      {{"USB\\VID_0928&PID_8001\\B1", "USBSTOR"}, {"USB\\VID_13FD&PID_1618\\B2", "USBSTOR"}},
                      0,
                      "",
                      "",
                      "",
                      false,
                      ""},
        EnumerateCase{"NoDiskInterfacesNotCounted",
                      {{kNoDisk + "5156", "usbccgp"},
                       {"USB\\VID_F1A0&PID_5000&MI_00\\6&1A2B&0&0000", "USBSTOR"},
                       {"USB\\VID_F1A0&PID_5000&MI_01\\6&1A2B&0&0001", ""}},
                      1,
                      "F1A0",
                      "5000",
                      "QV",
                      false,
                      "QV Dock"},
        EnumerateCase{"NoDiskSerialOddLastDigit",
                      {{kNoDisk + "51563", "usbccgp"}},
                      1,
                      "F1A0",
                      "5000",
                      "QV\x03",
                      false,
                      "QV Dock"},
        EnumerateCase{
            "NoDiskSerialEndsAtNonHex", {{kNoDisk + "5156ZZ51", "usbccgp"}}, 1, "F1A0", "5000", "QV", false, "QV Dock"},
        EnumerateCase{
            "NoDiskSerialEndsAtNul", {{kNoDisk + "51005156", "usbccgp"}}, 1, "F1A0", "5000", "Q", false, "QV Dock"},
        EnumerateCase{"NoDiskSerialEmpty", {{kNoDisk, "usbccgp"}}, 1, "F1A0", "5000", "", false, "QV Dock"},
        // "USB\VID_F1A0" alone, and one digit short of the product id.
        EnumerateCase{
            "IdsTooShortAreNoMatch", {{"USB\\VID_F1A0", ""}, {"USB\\VID_F1A0&PID_200", ""}}, 0, "", "", "", false, ""},
        EnumerateCase{"ShortestFullId", {{"USB\\VID_F1A0&PID_2001", ""}}, 1, "F1A0", "2001", "", false, "QV Travelkin"},
        EnumerateCase{"NodeWithoutIdSkipped", {{"", "USBSTOR"}}, 0, "", "", "", false, ""},
        EnumerateCase{"DualDriveHub",
                      {{"USB\\VID_F1A0&PID_6002\\HUB1", "USBHUB3"}, {"USB\\VID_F1A0&PID_2002\\L1", "USBSTOR"}},
                      1,
                      "F1A0",
                      "2002",
                      "",
                      true,
                      "QV Deskhold"},
        EnumerateCase{"OtherHubOfTheMaker", {{"USB\\VID_F1A0&PID_6007\\HUB1", "USBHUB"}}, 0, "", "", "", false, ""},
        EnumerateCase{"HubInterfaceIsNoDualDriveHub",
                      {{"USB\\VID_F1A0&PID_6001&MI_00\\HUB1", "USBHUB"}},
                      0,
                      "",
                      "",
                      "",
                      false,
                      ""},
        EnumerateCase{"HubServiceNamesIgnoringCase",
                      {{"USB\\VID_F1A0&PID_6001\\H1", "usbhub"},
                       {"USB\\VID_F1A0&PID_6002\\H2", "UsbHub3"},
                       {"USB\\VID_F1A0&PID_6003\\H3", "iusb3hub"}},
                      0,
                      "",
                      "",
                      "",
                      true,
                      ""},
        EnumerateCase{
            "HubServiceContainingTheName", {{"USB\\VID_F1A0&PID_6004\\H4", "VendorUSB3HUBx"}}, 0, "", "", "", true, ""},
        // Containment is case-sensitive: this is no hub, so the device counts.
        EnumerateCase{"LowerCaseContainmentIsNoHub",
                      {{"USB\\VID_F1A0&PID_6004\\H4", "vendorusbhubx"}},
                      1,
                      "F1A0",
                      "6004",
                      "",
                      false,
                      ""}),
    [](const ::testing::TestParamInfo<EnumerateCase>& info) { return std::string(info.param.name); });

// The quiet flag suppresses every found line but does not change the count.
TEST_F(DriveScanFixture, QuietWalkLogsNothing)
{
    Start(LoadScenario("title empty\n"));
    std::string vidText, pidText, serial;
    uint32_t vid = 0, pid = 0;
    bool hub = false;

    EXPECT_EQ(
        m_scanner->EnumerateQvDrives(MakeNodes(PartnerProducts(1, 3)), vidText, vid, pidText, pid, serial, hub, true),
        3);
    EXPECT_EQ(LinesWith("found Device_ID:"), 0u);
}

TEST_F(DriveScanFixture, ExceptionDuringTheWalkCountsNothing)
{
    Start(LoadScenario("normal.scn"));
    // The scanner is rebuilt with a table provider that throws std::bad_alloc and a service
    // stopper that does nothing. The scan must then report no drive and write exactly one error
    // line.
    m_scanner = std::make_unique<DriveScanner>(
        m_fields, *m_system, []() -> const CPidTblMgr* { throw std::bad_alloc(); }, m_dir / "pidtable.plain", *m_store,
        [] {});

    EXPECT_EQ(m_scanner->DriveEnumerationScan(), DriveScanState::AppStNoDrive);
    EXPECT_EQ(
        LinesWith("**** SW_ERROR *** CUpdateController::EnumerateQvDrives - failed with unexpected exception. Last "
                  "Error 0x"),
        1u)
        << LogText();
}

} // namespace
