/*
 * Reads the device table XML as a content handler: the constructor hands the file to
 * XmlFile::Parse, which calls HandleElementStart and HandleElementEnd for each element in document
 * order. A state held in m_parseState follows the nesting DeviceTable, Versions, Win or Mac, and
 * Device, and it decides which element names are legal. m_skipDepth counts the open elements being
 * read over, so that their whole content is ignored. Classify maps each name through a
 * length-bucketed table onto its role, its Device member or its version index. EndVersions and
 * EndDevice check each finished block and file the entries by numeric product id, and every error
 * goes through Raise, which empties the table before it throws.
 */
#include "tables/DevTblMgr.h"

#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/TableValues.h"
#include "xml/XmlFile.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace {

// Only the name decides the role. Version stands for all six per-system version elements and Field
// for every child of Device, while the parse state decides whether the role is legal where it
// appears. Other is any name not in kElements.
enum class Element { DeviceTable, FwRelNotesUrl, Versions, DevTableVer, Win, Mac, Version, Device, Field, Other };

struct NamedElement {
    std::string_view name;
    Element element;
    // For a Device field: where its text goes; null for the fields read over.
    std::string CDeviceEntry::*field = nullptr;
    // For the six version elements: their number for CDevTblMgr::WinVersion.
    int versionIndex = -1;
};

// The versionIndex values must follow WinVersion's array order: updater, PLX, JMicron, Initio,
// Symwave, CFU. The fields with no member (FWReleaseDate, FWReleaseNotesStrId,
// DevicePluginFileURL_Mac) are accepted inside a Device, but their text is dropped.
constexpr NamedElement kElements[] = {
    {"DeviceTable", Element::DeviceTable},
    {"FwRelNotesURL", Element::FwRelNotesUrl},
    {"Versions", Element::Versions},
    {"DevTableVer", Element::DevTableVer},
    {"Win", Element::Win},
    {"Mac", Element::Mac},
    {"UpdaterVer", Element::Version, nullptr, 0},
    {"PLXVer", Element::Version, nullptr, 1},
    {"JMicronVer", Element::Version, nullptr, 2},
    {"InitioVer", Element::Version, nullptr, 3},
    {"SymwaveVer", Element::Version, nullptr, 4},
    {"CFUVer", Element::Version, nullptr, 5},
    {"Device", Element::Device},
    {"ProductID", Element::Field, &CDeviceEntry::m_productId},
    {"VendorID", Element::Field, &CDeviceEntry::m_vendorId},
    {"ProductName", Element::Field, &CDeviceEntry::m_productName},
    {"FWVersion", Element::Field, &CDeviceEntry::m_fwVersion},
    {"SupportedFWVersion", Element::Field, &CDeviceEntry::m_supportedFwVersion},
    {"MinimumFWVersion", Element::Field, &CDeviceEntry::m_minimumFwVersion},
    {"FWReleaseDate", Element::Field},
    {"FWReleaseNotesStrId", Element::Field},
    {"FWFileURL", Element::Field, &CDeviceEntry::m_fwFileUrl},
    {"FWFileSHA256", Element::Field, &CDeviceEntry::m_fwFileSha256},
    {"DevicePluginName", Element::Field, &CDeviceEntry::m_devicePluginName},
    {"DevicePluginFileURL_Mac", Element::Field},
    {"DevicePluginFileURL_Win", Element::Field, &CDeviceEntry::m_devicePluginFileUrlWin},
    {"DevicePluginFileSHA256", Element::Field, &CDeviceEntry::m_devicePluginFileSha256},
    {"FWFileSize", Element::Field, &CDeviceEntry::m_fwFileSizeText},
    {"DevicePluginFileSize", Element::Field, &CDeviceEntry::m_devicePluginFileSizeText},
};
// This must equal the number of Version rows above and the size of WinVersion's array. It bounds
// the reset and the completeness check of the Win values.
constexpr int kVersionElementCount = 6;

// The known names of each length, so that finding an element costs one
// comparison of characters: a table of 10,000 devices has 280,000 element
// starts and ends. A fifth name of one length fails the build.
constexpr auto kNamesByLength = [] {
    // There is one bucket per name length from 0 to 23, and the longest names, such as
    // DevicePluginFileURL_Win, have 23 characters. -1 marks a free slot, and int8_t is wide enough
    // for every index into kElements.
    std::array<std::array<int8_t, 4>, 24> byLength{};
    for (auto& names : byLength)
        names.fill(-1);
    for (size_t i = 0; i < std::size(kElements); ++i) {
        // at() throws during constant evaluation, so a name of 24 or more characters also fails
        // the build.
        auto& names = byLength.at(kElements[i].name.size());
        size_t slot = 0;
        // Slots fill from the front, so Classify can stop at the first -1. When all four slots are
        // taken, at(4) throws.
        while (names.at(slot) >= 0)
            ++slot;
        names[slot] = static_cast<int8_t>(i);
    }
    return byLength;
}();

// Classify returns a reference for unknown names too, so this object must outlive every call.
constexpr NamedElement kOtherElement{"", Element::Other};

// Finds the element by its length first. For example, "Win" is compared only with the names of 3
// characters, Win and Mac. Lengths of 24 or more would index past the buckets, so they are
// answered as Other at once.
const NamedElement& Classify(std::string_view name)
{
    if (name.size() >= kNamesByLength.size())
        return kOtherElement;
    for (const int8_t index : kNamesByLength[name.size()]) {
        if (index < 0)
            break;
        if (kElements[index].name == name)
            return kElements[index];
    }
    return kOtherElement;
}

struct Tag {
    const char* tag;
    BridgeType type;
};

// BridgeTypeOf searches for each tag as a substring in this order, so the first row that matches
// wins.
constexpr Tag kBridgeTags[] = {
    {"PLXDevicePlugin", kBridgePlx},         {"InitioDevicePlugin", kBridgeInitio},
    {"JMicronDevicePlugin", kBridgeJMicron}, {"SymwaveDevicePlugin", kBridgeSymwave},
    {"CfuDevicePlugin", kBridgeCfu},
};

} // namespace

// The error_code overload keeps a missing file from throwing. Only not_found gives the empty
// table; any other status goes on to Parse, which reports it.
CDevTblMgr::CDevTblMgr(const std::filesystem::path& plainFile)
{
    std::error_code error;
    if (std::filesystem::status(plainFile, error).type() == std::filesystem::file_type::not_found)
        return;
    XmlFile file;
    // Parse runs the callbacks below; a ProgramException from Raise leaves the constructor through
    // here.
    file.Parse(plainFile, this);
}

CDevTblMgr::~CDevTblMgr() = default;

// The key is the number ParseHexId read from the ProductID text, not the text itself.
const CDeviceEntry* CDevTblMgr::Find(int productId) const
{
    const auto it = m_entries.find(productId);
    return it == m_entries.end() ? nullptr : &it->second;
}

BridgeType CDevTblMgr::BridgeTypeOf(const std::string& devicePluginName)
{
    for (const Tag& t : kBridgeTags) {
        if (devicePluginName.find(t.tag) != std::string::npos)
            return t.type;
    }
    return kBridgeNone;
}

// The pointers refer to the Win values read from Versions and stay valid while the table lives.
const std::string* CDevTblMgr::RequiredModuleVersion(BridgeType bridgeType) const
{
    switch (bridgeType) {
    case kBridgePlx:
        return &m_plxVersion;
    case kBridgeInitio:
        return &m_initioVersion;
    case kBridgeJMicron:
        return &m_jmicronVersion;
    case kBridgeSymwave:
        return &m_symwaveVersion;
    case kBridgeCfu:
        return &m_cfuVersion;
    case kBridgeNone:
        break;
    }
    return nullptr;
}

// Callers pass either a Version element's versionIndex or a loop index below kVersionElementCount,
// so the index stays in 0..5.
std::string& CDevTblMgr::WinVersion(int index)
{
    std::string* const versions[] = {&m_updaterVersion, &m_plxVersion,     &m_jmicronVersion,
                                     &m_initioVersion,  &m_symwaveVersion, &m_cfuVersion};
    return *versions[index];
}

void CDevTblMgr::HandleElementStart(std::string_view elementName, const XmlAttributeList&, XmlParser&)
{
    // While an element is being read over, each nested start only deepens the count, whatever its
    // name.
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    const NamedElement& named = Classify(elementName);
    switch (m_parseState) {
    case kOutside:
        if (named.element != Element::DeviceTable)
            Raise("HandleElementStart", FormatText("Unexpected Element %s in outside of DeviceTable Section",
                                                   std::string(elementName).c_str()));
        m_parseState = kInTable;
        // A second DeviceTable after the first has closed starts again with no entries.
        m_entries.clear();
        return;
    case kInTable:
        switch (named.element) {
        // Its text is taken at its end.
        case Element::FwRelNotesUrl:
            return;
        case Element::Versions:
            m_parseState = kInVersions;
            // Clearing first lets EndVersions tell an element that is missing from one read
            // earlier.
            m_tableVersion.clear();
            for (int i = 0; i < kVersionElementCount; ++i)
                WinVersion(i).clear();
            return;
        case Element::Device:
            m_parseState = kInDevice;
            // A fresh entry keeps the fields of the previous Device from carrying over into this
            // one.
            m_current.emplace();
            return;
        // Unknown children of DeviceTable are skipped together with their content instead of being
        // refused.
        default:
            ++m_skipDepth;
            return;
        }
    case kInVersions:
        switch (named.element) {
        case Element::DevTableVer:
            return;
        case Element::Win:
            m_parseState = kInWin;
            return;
        case Element::Mac:
            m_parseState = kInMac;
            return;
        default:
            ++m_skipDepth;
            return;
        }
    // Only version elements are read here; any other child is skipped. The Mac values are accepted
    // but discarded at their end.
    case kInWin:
    case kInMac:
        if (named.element != Element::Version)
            ++m_skipDepth;
        return;
    case kInDevice:
        // Each Field name passes, including the ones whose text is dropped. Anything else, even a
        // nested Device, is logged and skipped.
        if (named.element != Element::Field) {
            WriteLogIfOpen(FormatText("Unknown Element %s in Device Section", std::string(elementName).c_str()));
            ++m_skipDepth;
        }
        return;
    default:
        Raise("HandleElementStart",
              FormatText("Unexpected Current State %d for %s", m_parseState, std::string(elementName).c_str()));
    }
}

void CDevTblMgr::HandleElementEnd(std::string_view elementName, std::string_view elementText, XmlParser&)
{
    // An element read over takes everything inside it along, also elements
    // whose names mean something elsewhere in the table.
    if (m_skipDepth > 0) {
        // The skipped element's own end also lands here, because its start was counted. For
        // example, <Foo><Bar/></Foo> counts 1, 2, 1, 0.
        --m_skipDepth;
        return;
    }
    // The stored values never keep surrounding whitespace.
    const std::string_view text = TrimSpaces(elementText);
    const NamedElement& named = Classify(elementName);
    switch (m_parseState) {
    // Raise never returns, so no case falls through into the next one.
    case kOutside:
        Raise("HandleElementEnd",
              FormatText("Unexpected Element %s in outside of DeviceTable Section", std::string(elementName).c_str()));
    case kInTable:
        if (named.element == Element::FwRelNotesUrl) {
            m_fwRelNotesUrl.assign(text);
            return;
        }
        if (named.element == Element::DeviceTable) {
            // The table is complete once it is back outside, and a later DeviceTable start would
            // clear it.
            m_parseState = kOutside;
            return;
        }
        Raise("HandleElementEnd",
              FormatText("Unexpected Element %s in DeviceTable Section", std::string(elementName).c_str()));
    case kInVersions:
        if (named.element == Element::DevTableVer) {
            m_tableVersion.assign(text);
            return;
        }
        if (named.element == Element::Versions) {
            EndVersions();
            return;
        }
        Raise("HandleElementEnd",
              FormatText("Unexpected Element %s in Versions Section", std::string(elementName).c_str()));
    case kInWin:
        if (named.element == Element::Version) {
            // versionIndex picks the matching Win string; a repeated element overwrites the
            // earlier value.
            WinVersion(named.versionIndex).assign(text);
            return;
        }
        if (named.element == Element::Win) {
            m_parseState = kInVersions;
            return;
        }
        Raise("HandleElementEnd",
              FormatText("Unexpected Element %s in Versions-Win Section", std::string(elementName).c_str()));
    case kInMac:
        // The Mac values are read over without being kept.
        if (named.element == Element::Version)
            return;
        if (named.element == Element::Mac) {
            m_parseState = kInVersions;
            return;
        }
        Raise("HandleElementEnd",
              FormatText("Unexpected Element %s in Versions-Mac Section", std::string(elementName).c_str()));
    case kInDevice:
        if (named.element == Element::Field) {
            if (named.field != nullptr)
                ((*m_current).*(named.field)).assign(text);
            return;
        }
        if (named.element == Element::Device) {
            EndDevice();
            return;
        }
        Raise("HandleElementEnd",
              FormatText("Unexpected Element %s in Device Section", std::string(elementName).c_str()));
    default:
        Raise("HandleElementEnd",
              FormatText("Unexpected Current State %d for %s", m_parseState, std::string(elementName).c_str()));
    }
}

void CDevTblMgr::EndVersions()
{
    // All seven values must be present, including the table version and the updater version, and a
    // Versions block without a Win block fails here. The Mac block is never checked.
    if (m_tableVersion.empty())
        Raise("HandleElementEnd", "Not all Version Element data was read");
    for (int i = 0; i < kVersionElementCount; ++i) {
        if (WinVersion(i).empty())
            Raise("HandleElementEnd", "Not all Version Element data was read");
    }
    m_parseState = kInTable;
}

void CDevTblMgr::EndDevice()
{
    CDeviceEntry& entry = *m_current;
    // These nine fields are required. The supported and minimum versions and both sizes may be
    // absent.
    for (const std::string* required : {&entry.m_productId, &entry.m_vendorId, &entry.m_productName, &entry.m_fwVersion,
                                        &entry.m_fwFileUrl, &entry.m_devicePluginName, &entry.m_devicePluginFileUrlWin,
                                        &entry.m_fwFileSha256, &entry.m_devicePluginFileSha256}) {
        if (required->empty())
            Raise("HandleElementEnd", "Not all Device Element data was read");
    }

    // Values the program turns into numbers and local file names: a
    // mistyped one must not become some other product's key, a version of
    // 0, or a file outside the folder it belongs in.
    const auto invalid = [&entry](const char* element, const std::string& value) {
        return FormatText("Invalid %s %s in Device Section for PID %s", element, value.c_str(),
                          entry.m_productId.c_str());
    };
    const auto productId = ParseHexId(entry.m_productId);
    if (!productId)
        Raise("HandleElementEnd", invalid("ProductID", entry.m_productId));
    // This check lets FillDeviceData treat an unreadable version as impossible.
    if (!ParseFirmwareNumber(entry.m_fwVersion))
        Raise("HandleElementEnd", invalid("FWVersion", entry.m_fwVersion));
    // Only the last path segment of the URL has to be a plain file name.
    if (!IsPlainFileName(LastPathSegment(entry.m_fwFileUrl)))
        Raise("HandleElementEnd", invalid("FWFileURL", entry.m_fwFileUrl));
    if (!IsPlainFileName(entry.m_devicePluginName))
        Raise("HandleElementEnd", invalid("DevicePluginName", entry.m_devicePluginName));
    if (!IsPlainFileName(LastPathSegment(entry.m_devicePluginFileUrlWin)))
        Raise("HandleElementEnd", invalid("DevicePluginFileURL_Win", entry.m_devicePluginFileUrlWin));
    // What arrives from the server is checked against these before it is
    // unpacked or sent to a drive, so an entry without them is no offer.
    if (!IsSha256Text(entry.m_fwFileSha256))
        Raise("HandleElementEnd", invalid("FWFileSHA256", entry.m_fwFileSha256));
    // The digest is stored in lower case, whatever case the table used.
    entry.m_fwFileSha256 = LowerCaseHex(entry.m_fwFileSha256);
    if (!IsSha256Text(entry.m_devicePluginFileSha256))
        Raise("HandleElementEnd", invalid("DevicePluginFileSHA256", entry.m_devicePluginFileSha256));
    entry.m_devicePluginFileSha256 = LowerCaseHex(entry.m_devicePluginFileSha256);
    // Sizes are optional; one that is given must be a whole number of bytes.
    const auto size = [&](const char* element, const std::string& text, uint64_t& value) {
        if (text.empty())
            return;
        // At most 15 digits keeps the value below 10^15, so stoull cannot overflow or throw. A
        // leading zero rules out "0" and "007", while "1048576" passes. Checking text[0] is safe
        // because empty text has already returned.
        if (text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos || text == "0" ||
            text[0] == '0')
            Raise("HandleElementEnd", invalid(element, text));
        value = std::stoull(text);
    };
    size("FWFileSize", entry.m_fwFileSizeText, entry.m_fwFileSize);
    size("DevicePluginFileSize", entry.m_devicePluginFileSizeText, entry.m_devicePluginFileSize);

    // Two Device entries whose ProductID texts give the same number leave only the later one.
    // After the move, m_current is reset for the next Device.
    m_entries.insert_or_assign(static_cast<int>(*productId), std::move(entry));
    m_current.reset();
    m_parseState = kInTable;
}

// A table with one bad part is rejected whole: nothing read so far is kept.
void CDevTblMgr::Raise(const char* operation, const std::string& text)
{
    // Nothing read so far survives, so any partial entry and every filed entry are gone before the
    // exception leaves the parser.
    m_current.reset();
    m_entries.clear();
    WriteLogIfOpen(text);
    // The exception text reads "CDevTblMgr::<operation>:<text>".
    throw ProgramException(FormatText("%s::%s:%s", "CDevTblMgr", operation, text.c_str()));
}
