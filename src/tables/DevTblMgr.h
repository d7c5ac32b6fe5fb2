// The device table: per drive product id, the firmware the drive should
// carry and where its image and update module live, plus the updater and
// update module versions the table was made for. Read from the plain
// (unscrambled) XML file.
#pragma once

#include "tables/DeviceEntry.h"
#include "xml/XmlContentHandler.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The USB bridge family of a product, which decides the update module and
// its required version.
enum BridgeType : int {
    kBridgeNone = 0,
    kBridgePlx = 1,
    kBridgeInitio = 2,
    kBridgeJMicron = 3,
    kBridgeSymwave = 4,
    kBridgeCfu = 5,
};

class CDevTblMgr : public XmlContentHandler {
public:
    // Reads the table at plainFile; a missing file gives an empty table. A
    // file that is not a complete, valid table throws ProgramException
    // ("XmlParser::ParseUrl:URL = ..." with the reason), so no half-read
    // table ever exists.
    explicit CDevTblMgr(const std::filesystem::path& plainFile);
    ~CDevTblMgr() override;
    CDevTblMgr(const CDevTblMgr&) = delete;
    CDevTblMgr& operator=(const CDevTblMgr&) = delete;

    // The entry of the product id, or null. Unlike the product-id table the
    // vendor id plays no part.
    [[nodiscard]] const CDeviceEntry* Find(int productId) const;
    [[nodiscard]] const std::map<int, CDeviceEntry>& Entries() const { return m_entries; }

    // The family whose module tag ("PLXDevicePlugin", "InitioDevicePlugin",
    // "JMicronDevicePlugin", "SymwaveDevicePlugin", "CfuDevicePlugin", in
    // that order) first occurs in the module name; kBridgeNone when none does.
    [[nodiscard]] static BridgeType BridgeTypeOf(const std::string& devicePluginName);
    // The update module version the table requires for the family; null for
    // kBridgeNone.
    [[nodiscard]] const std::string* RequiredModuleVersion(BridgeType bridgeType) const;

    [[nodiscard]] const std::string& FwRelNotesUrl() const { return m_fwRelNotesUrl; }
    [[nodiscard]] const std::string& TableVersion() const { return m_tableVersion; }
    [[nodiscard]] const std::string& UpdaterVersion() const { return m_updaterVersion; }
    [[nodiscard]] const std::string& PlxVersion() const { return m_plxVersion; }
    [[nodiscard]] const std::string& JMicronVersion() const { return m_jmicronVersion; }
    [[nodiscard]] const std::string& InitioVersion() const { return m_initioVersion; }
    [[nodiscard]] const std::string& SymwaveVersion() const { return m_symwaveVersion; }
    [[nodiscard]] const std::string& CfuVersion() const { return m_cfuVersion; }

    void HandleElementStart(std::string_view elementName, const XmlAttributeList& attributes,
                            XmlParser& parser) override;
    void HandleElementEnd(std::string_view elementName, std::string_view elementText, XmlParser& parser) override;

private:
    enum ParseState : int { kOutside = 0, kInTable = 1, kInVersions = 2, kInWin = 3, kInMac = 4, kInDevice = 5 };

    void EndVersions();
    void EndDevice();
    // The Win block's value of the version element with the given index
    // (UpdaterVer, PLXVer, JMicronVer, InitioVer, SymwaveVer, CFUVer).
    [[nodiscard]] std::string& WinVersion(int index);
    [[noreturn]] void Raise(const char* operation, const std::string& text);

    std::string m_fwRelNotesUrl;
    std::string m_tableVersion;
    std::string m_updaterVersion;
    std::string m_plxVersion;
    std::string m_jmicronVersion;
    std::string m_initioVersion;
    std::string m_symwaveVersion;
    std::string m_cfuVersion;
    int m_parseState = kOutside;
    // Open elements being read over; everything inside them is skipped.
    int m_skipDepth = 0;
    std::optional<CDeviceEntry> m_current;
    std::map<int, CDeviceEntry> m_entries;
};
