// One product of the product-id table: its ids, display name and the
// hardware traits the update depends on, kept as the table's texts.
#pragma once

#include <string>

class CPidTblEntry {
public:
    CPidTblEntry() = default;
    CPidTblEntry(const CPidTblEntry&) = default;
    CPidTblEntry(CPidTblEntry&&) noexcept = default;
    CPidTblEntry& operator=(const CPidTblEntry&) = default;
    CPidTblEntry& operator=(CPidTblEntry&&) noexcept = default;
    virtual ~CPidTblEntry();

    // Each trait holds exactly when its text is "TRUE".
    [[nodiscard]] bool HasEncryption() const { return m_hasEncryption == "TRUE"; }
    [[nodiscard]] bool HasExternalPower() const { return m_externalPower == "TRUE"; }
    [[nodiscard]] bool IsDismountRequired() const { return m_dismountRequired == "TRUE"; }

    // One member per element of the same name. A product says nothing about
    // a trait unless the table states it: the cautious value is the default
    // (assume encryption, external power and that volumes must go).
    std::string m_productId;
    std::string m_vendorId;
    std::string m_productName;
    std::string m_productNameStrId;
    std::string m_hasEncryption = "TRUE";
    std::string m_externalPower = "TRUE";
    std::string m_dismountRequired = "TRUE";
    std::string m_keelworks = "FALSE";
    std::string m_diskInstanceId;
    std::string m_cdRomInstanceId;
    std::string m_disk1394InstanceId;
    std::string m_cdRom1394InstanceId;
    std::string m_buttonExists = "FALSE";
    std::string m_ledExists = "FALSE";
};
