// The product-id table: every drive product the updater knows, keyed by USB
// product and vendor id, read from the plain (unscrambled) XML file.
#pragma once

#include "framework/ProductIds.h"
#include "tables/PidTblEntry.h"
#include "xml/XmlContentHandler.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CPidTblMgr : public XmlContentHandler {
public:
    // Reads the table at plainFile; a missing file gives an empty table. A
    // file that is not a complete, valid table throws ProgramException
    // ("XmlParser::ParseUrl:URL = ..." with the reason), so no half-read
    // table ever exists. The no-disk product's entry may leave its
    // DiskInstanceId out.
    explicit CPidTblMgr(const std::filesystem::path& plainFile, uint16_t noDiskProductId = kNoDiskProductId);
    ~CPidTblMgr() override;
    CPidTblMgr(const CPidTblMgr&) = delete;
    CPidTblMgr& operator=(const CPidTblMgr&) = delete;

    // The table's key of a product: (product id << 16) | vendor id.
    [[nodiscard]] static constexpr uint32_t Key(uint16_t productId, uint16_t vendorId)
    {
        return (static_cast<uint32_t>(productId) << 16) | vendorId;
    }

    // The entry of the product, or null. Ids wider than 16 bits are in no
    // table.
    [[nodiscard]] const CPidTblEntry* Lookup(unsigned productId, unsigned vendorId) const;

    // Every non-empty instance id of every entry (disk, CD-ROM, 1394 disk,
    // 1394 CD-ROM), entries in ascending key order.
    [[nodiscard]] const std::vector<std::string>& InstanceIds() const { return m_instanceIds; }
    [[nodiscard]] const std::map<uint32_t, CPidTblEntry>& Entries() const { return m_entries; }

    [[nodiscard]] const std::string& TableVersion() const { return m_tableVersion; }
    [[nodiscard]] const std::string& LastChangedDate() const { return m_lastChangedDate; }
    [[nodiscard]] const std::string& Revision() const { return m_revision; }

    void HandleElementStart(std::string_view elementName, const XmlAttributeList& attributes,
                            XmlParser& parser) override;
    void HandleElementEnd(std::string_view elementName, std::string_view elementText, XmlParser& parser) override;

private:
    enum ParseState : int { kOutside = 0, kInTable = 1, kInDevice = 2, kInLocale = 3 };

    void EndDevice();
    void BuildInstanceIds();
    [[noreturn]] void Raise(const char* operation, const std::string& text);

    std::string m_noDiskProductIdText;
    std::string m_tableVersion;
    std::string m_lastChangedDate;
    std::string m_revision;
    int m_parseState = kOutside;
    // Open elements being read over; everything inside them is skipped.
    int m_skipDepth = 0;
    std::optional<CPidTblEntry> m_current;
    std::map<uint32_t, CPidTblEntry> m_entries;
    std::vector<std::string> m_instanceIds;
};
