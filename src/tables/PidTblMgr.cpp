/*
 * Builds the product-id table in memory from the plain XML file. The constructor hands this object
 * to the XML parser, which calls HandleElementStart and HandleElementEnd for each element. Those
 * callbacks walk a small state machine (outside, in the table, in a Device, in a Locale) and keep
 * a skip depth for elements they read over. Device children are stored through the kFields member
 * pointers. EndDevice checks each finished Device and files it under its packed key. After
 * parsing, the instance-id list is rebuilt from the finished map. Any structural error goes
 * through Raise, which empties everything and throws, so a caller never sees a half-read table.
 */
#include "tables/PidTblMgr.h"

#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/TableValues.h"
#include "xml/XmlFile.h"

#include <string_view>
#include <system_error>

namespace {

// Field stands for any name listed in kFields, and Other for a name found in neither list.
enum class Element { ProductIdTable, Version, LastChangedDate, Revision, Locale, Device, Tu, Tuv, Seg, Field, Other };

struct NamedElement {
    std::string_view name;
    Element element;
};

// Exact, case-sensitive names. These are checked before kFields, so a name in both lists would be
// treated as structure.
constexpr NamedElement kElements[] = {
    {"ProductIdTable", Element::ProductIdTable},
    {"Version", Element::Version},
    {"LastChangedDate", Element::LastChangedDate},
    {"Revision", Element::Revision},
    {"Locale", Element::Locale},
    {"Device", Element::Device},
    {"tu", Element::Tu},
    {"tuv", Element::Tuv},
    {"seg", Element::Seg},
};

struct Field {
    std::string_view name;
    std::string CPidTblEntry::*member;
    // "TRUE"/"FALSE" values; anything else leaves the default.
    bool isFlag;
};

// StoreField writes through these member pointers, so a new Device child needs only a row here and
// its member in CPidTblEntry.
constexpr Field kFields[] = {
    {"ProductID", &CPidTblEntry::m_productId, false},
    {"VendorID", &CPidTblEntry::m_vendorId, false},
    {"ProductName", &CPidTblEntry::m_productName, false},
    {"ProductNameStrId", &CPidTblEntry::m_productNameStrId, false},
    {"HasEncryption", &CPidTblEntry::m_hasEncryption, true},
    {"ExternalPower", &CPidTblEntry::m_externalPower, true},
    {"DismountRequired", &CPidTblEntry::m_dismountRequired, true},
    {"Keelworks", &CPidTblEntry::m_keelworks, true},
    {"DiskInstanceId", &CPidTblEntry::m_diskInstanceId, false},
    {"CdRomInstanceId", &CPidTblEntry::m_cdRomInstanceId, false},
    {"Disk1394InstanceId", &CPidTblEntry::m_disk1394InstanceId, false},
    {"CdRom1394InstanceId", &CPidTblEntry::m_cdRom1394InstanceId, false},
    {"ButtonExists", &CPidTblEntry::m_buttonExists, true},
    {"LEDExists", &CPidTblEntry::m_ledExists, true},
};

// field is set only when Element::Field is returned; for any other result it keeps what the caller
// put there.
Element Classify(std::string_view name, const Field** field = nullptr)
{
    for (const NamedElement& e : kElements) {
        if (e.name == name)
            return e.element;
    }
    for (const Field& f : kFields) {
        if (f.name == name) {
            if (field != nullptr)
                *field = &f;
            return Element::Field;
        }
    }
    return Element::Other;
}

// Folds only ASCII letters, so "true" and "True" both become "TRUE"; other bytes pass unchanged.
std::string UpperCase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Revision-control keywords come wrapped in "$" ("$Revision: 41 $").
std::string StripDollars(std::string_view text)
{
    // Only the $ signs at either end go; inner spaces stay. For example "$Revision: 41 $" becomes
    // "Revision: 41 ", and text made only of $ signs, or empty text, becomes empty.
    const auto first = text.find_first_not_of('$');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of('$') - first + 1));
}

void StoreField(CPidTblEntry& entry, const Field& field, std::string_view text)
{
    // Plain texts are stored as given, so an empty element stores an empty string.
    if (!field.isFlag) {
        (entry.*field.member).assign(text);
        return;
    }
    // For example "true" is stored as "TRUE", while "yes" or empty text leaves the member's
    // default unchanged.
    std::string value = UpperCase(text);
    if (value == "TRUE" || value == "FALSE")
        entry.*field.member = std::move(value);
}

} // namespace

// Formats the no-disk id as four upper-case hex digits (0x1A2 becomes "01A2"). EndDevice compares
// this text exactly, so a table that writes "1a2" would not match it.
CPidTblMgr::CPidTblMgr(const std::filesystem::path& plainFile, uint16_t noDiskProductId)
    : m_noDiskProductIdText(FormatText("%4.4X", static_cast<unsigned>(noDiskProductId)))
{
    std::error_code error;
    // Only a missing file gives an empty table; any other outcome, an unreadable path included,
    // goes on to the parser.
    if (std::filesystem::status(plainFile, error).type() == std::filesystem::file_type::not_found)
        return;
    XmlFile file;
    // Exceptions raised by the handlers end construction here, before the instance ids are built.
    file.Parse(plainFile, this);
    // Runs after the parse because it reads the final map; entries replaced during the parse leave
    // no trace in the list.
    BuildInstanceIds();
}

CPidTblMgr::~CPidTblMgr() = default;

const CPidTblEntry* CPidTblMgr::Lookup(unsigned productId, unsigned vendorId) const
{
    // Checked before the narrowing casts below; without it, 0x10001 would truncate to 0x0001 and
    // could find another product.
    if (productId > 0xFFFF || vendorId > 0xFFFF)
        return nullptr;
    const auto it = m_entries.find(Key(static_cast<uint16_t>(productId), static_cast<uint16_t>(vendorId)));
    return it == m_entries.end() ? nullptr : &it->second;
}

void CPidTblMgr::HandleElementStart(std::string_view elementName, const XmlAttributeList&, XmlParser&)
{
    // Inside a read-over element, every start only deepens the count, whatever its name.
    if (m_skipDepth > 0) {
        ++m_skipDepth;
        return;
    }
    const Element element = Classify(elementName);
    switch (m_parseState) {
    // A second ProductIdTable after the first one has closed clears everything read so far and
    // starts over.
    case kOutside:
        if (element != Element::ProductIdTable)
            Raise("HandleElementStart", FormatText("Unexpected Element %s in outside of ProductIdTable Section",
                                                   std::string(elementName).c_str()));
        m_parseState = kInTable;
        m_entries.clear();
        m_instanceIds.clear();
        return;
    case kInTable:
        switch (element) {
        case Element::Device:
            m_parseState = kInDevice;
            // A fresh entry that starts with CPidTblEntry's cautious defaults.
            m_current.emplace();
            return;
        case Element::Locale:
            m_parseState = kInLocale;
            return;
        // These three are cleared at their start and take their text at their end.
        case Element::Version:
            m_tableVersion.clear();
            return;
        case Element::LastChangedDate:
            m_lastChangedDate.clear();
            return;
        case Element::Revision:
            m_revision.clear();
            return;
        // Unknown elements directly in the table are read over, together with everything inside
        // them.
        default:
            ++m_skipDepth;
            return;
        }
    // A field's start changes nothing, because its text arrives with its end. Any other element, a
    // nested Device included, is read over.
    case kInDevice:
        if (element != Element::Field)
            ++m_skipDepth;
        return;
    // tu, tuv and seg are walked through without being stored; anything else inside a Locale is
    // read over.
    case kInLocale:
        if (element != Element::Tu && element != Element::Tuv && element != Element::Seg)
            ++m_skipDepth;
        return;
    default:
        Raise("HandleElementStart",
              FormatText("Unexpected Current State %d for %s", m_parseState, std::string(elementName).c_str()));
    }
}

void CPidTblMgr::HandleElementEnd(std::string_view elementName, std::string_view elementText, XmlParser&)
{
    // An element read over takes everything inside it along, also elements
    // whose names mean something elsewhere in the table.
    if (m_skipDepth > 0) {
        // The end of the element that started the skip also lands here, because its start was
        // counted, so it never reaches the switch below.
        --m_skipDepth;
        return;
    }
    const std::string_view text = TrimSpaces(elementText);
    const Field* field = nullptr;
    const Element element = Classify(elementName, &field);
    switch (m_parseState) {
    // Raise never returns, so no case below falls through.
    case kOutside:
        Raise("HandleElementEnd", FormatText("Unexpected Element %s in outside of ProductIdTable Section",
                                             std::string(elementName).c_str()));
    case kInTable:
        switch (element) {
        // Closing the table logs its version fields and returns to the outside state; the
        // constructor then builds the instance ids.
        case Element::ProductIdTable:
            WriteLogIfOpen(FormatText("    PID Table Version: %s  %s  %s", m_tableVersion.c_str(), m_revision.c_str(),
                                      m_lastChangedDate.c_str()));
            m_parseState = kOutside;
            return;
        case Element::Version:
            m_tableVersion.assign(text);
            return;
        case Element::LastChangedDate:
            m_lastChangedDate = StripDollars(text);
            return;
        case Element::Revision:
            m_revision = StripDollars(text);
            return;
        default:
            Raise("HandleElementEnd",
                  FormatText("Unexpected Element %s in ProductIdTable Section", std::string(elementName).c_str()));
        }
    case kInDevice:
        if (element == Element::Field) {
            // field is non-null here because Classify set it when it returned Element::Field.
            StoreField(*m_current, *field, text);
            return;
        }
        if (element == Element::Device) {
            EndDevice();
            return;
        }
        Raise("HandleElementEnd",
              FormatText("Unexpected Element %s in Device Section", std::string(elementName).c_str()));
    case kInLocale:
        // The ends of tu, tuv and seg just return; only the Locale end goes back to the table
        // state.
        if (element == Element::Locale)
            m_parseState = kInTable;
        return;
    default:
        Raise("HandleElementEnd",
              FormatText("Unexpected Current State %d for %s", m_parseState, std::string(elementName).c_str()));
    }
}

void CPidTblMgr::EndDevice()
{
    const CPidTblEntry& entry = *m_current;
    std::string missing;
    // Collects every missing name before raising, so one log line lists them all. For example, a
    // Device with no ProductID and no VendorID gives "[ ProductID VendorID ]".
    const auto require = [&missing](const std::string& value, const char* name) {
        if (value.empty()) {
            missing += name;
            missing += ' ';
        }
    };
    require(entry.m_productId, "ProductID");
    require(entry.m_vendorId, "VendorID");
    require(entry.m_productName, "ProductName");
    require(entry.m_productNameStrId, "ProductNameStrId");
    // Only the no-disk product, matched by exact text, may leave DiskInstanceId out.
    if (entry.m_productId != m_noDiskProductIdText)
        require(entry.m_diskInstanceId, "DiskInstanceId");

    if (!missing.empty()) {
        Raise("HandleElementEnd", entry.m_productId.empty()
                                      ? FormatText("Critical device data elements missing [ %s]", missing.c_str())
                                      : FormatText("Critical device data elements missing [ %s] for PID %s",
                                                   missing.c_str(), entry.m_productId.c_str()));
    }

    // A mistyped id must not file the product under some other number.
    const auto productId = ParseHexId(entry.m_productId);
    // A text that ParseHexId rejects raises here instead of being filed under some other number.
    if (!productId)
        Raise("HandleElementEnd", FormatText("Invalid ProductID %s in Device Section", entry.m_productId.c_str()));
    const auto vendorId = ParseHexId(entry.m_vendorId);
    if (!vendorId) {
        Raise("HandleElementEnd", FormatText("Invalid VendorID %s in Device Section for PID %s",
                                             entry.m_vendorId.c_str(), entry.m_productId.c_str()));
    }

    // For example, PID 0x1234 and VID 0x0BC2 give the key 0x12340BC2. A later Device with the same
    // ids replaces the earlier one without a message.
    m_entries.insert_or_assign(Key(*productId, *vendorId), std::move(*m_current));
    m_current.reset();
    m_parseState = kInTable;
}

void CPidTblMgr::BuildInstanceIds()
{
    // Duplicates are kept. The order follows the map keys, then disk, CD-ROM, 1394 disk and 1394
    // CD-ROM within each entry.
    m_instanceIds.clear();
    for (const auto& [key, entry] : m_entries) {
        for (const std::string* id : {&entry.m_diskInstanceId, &entry.m_cdRomInstanceId, &entry.m_disk1394InstanceId,
                                      &entry.m_cdRom1394InstanceId}) {
            if (!id->empty())
                m_instanceIds.push_back(*id);
        }
    }
}

// A table with one bad part is rejected whole: nothing read so far is kept.
void CPidTblMgr::Raise(const char* operation, const std::string& text)
{
    // The state is cleared and the log written before the throw, so the reason is logged even when
    // no caller catches the exception.
    m_current.reset();
    m_entries.clear();
    m_instanceIds.clear();
    WriteLogIfOpen(text);
    // For example, the thrown text reads "CPidTblMgr::HandleElementEnd:" followed by the logged
    // text.
    throw ProgramException(FormatText("%s::%s:%s", "CPidTblMgr", operation, text.c_str()));
}
