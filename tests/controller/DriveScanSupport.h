// A controller's surroundings for the drive scans: a simulated system from a
// scenario, a product-id table of the maker's products read from a real
// file, the record store in a temporary folder, the drive manager built on
// the table's prefixes (as the controller builds it), and a companion-service
// stopper that counts its calls.
#pragma once

#include "controller/DriveScanner.h"
#include "drives/BrickedDriveStore.h"
#include "drives/DriveMgr.h"
#include "platform/sim/SimScenario.h"
#include "support/Scenarios.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"
#include "tables/PidTblMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(DriveScanState state, std::ostream* os)
{
    *os << DriveScanStateName(state);
}

namespace drive_scan_tests {

// A scenario file of tests/data/scenarios, or the scenario text itself.
using testing_support::LoadScenario;

// The traits of the encrypted product and of the no-disk device vary between
// tests; the other products need their volumes taken off-line.
struct ProductTraits {
    const char* secureDismountRequired = "FALSE";
};

inline std::string ProductTableXml(const ProductTraits& traits)
{
    struct Product {
        const char* pid;
        const char* vid;
        const char* name;
        const char* disk;
        const char* encryption;
        const char* dismount;
    };
    const Product products[] = {
        {"2001", "F1A0", "QV Travelkin", "USBSTOR\\DISK&amp;VEN_QV&amp;PROD_TRAVELKIN", "FALSE", "TRUE"},
        {"2002", "F1A0", "QV Deskhold", "USBSTOR\\DISK&amp;VEN_QV&amp;PROD_DESKHOLD", "FALSE", "TRUE"},
        {"2003", "F1A0", "QV Travelkin Secure", "USBSTOR\\DISK&amp;VEN_QV&amp;PROD_TRAVELKIN_SECURE", "TRUE",
         traits.secureDismountRequired},
        // The no-disk device lists no disk; its traits say encrypted and no
        // dismount, which must not send it to a lock check it cannot answer.
        {"5000", "F1A0", "QV Dock", "", "TRUE", "FALSE"},
        {"6101", "F1A0", "QV Deskhold Duo", "USBSTOR\\DISK&amp;VEN_QV&amp;PROD_DESKHOLD", "FALSE", "TRUE"},
        {"7003", "F1B0", "Partner Drive", "USBSTOR\\DISK&amp;VEN_QVP&amp;PROD_PARTNER_DRIVE", "FALSE", "TRUE"},
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductIdTable><Version>1</Version>";
    for (const Product& p : products) {
        xml += std::string("<Device><ProductID>") + p.pid + "</ProductID><VendorID>" + p.vid +
               "</VendorID><ProductName>" + p.name + "</ProductName><ProductNameStrId>IDS_" + p.pid +
               "</ProductNameStrId><HasEncryption>" + p.encryption + "</HasEncryption><DismountRequired>" + p.dismount +
               "</DismountRequired>";
        if (*p.disk != '\0')
            xml += std::string("<DiskInstanceId>") + p.disk + "</DiskInstanceId>";
        xml += "</Device>";
    }
    return xml + "</ProductIdTable>";
}

class DriveScanFixture : public ::testing::Test {
protected:
    ~DriveScanFixture() override { DriveMgr::DeleteInstance(); }

    // Builds the controller's surroundings on the system; the drive manager
    // is created as the initialisation state creates it.
    void Start(std::unique_ptr<platform::SimBackend> system, const ProductTraits& traits = {})
    {
        ASSERT_NE(system, nullptr);
        m_system = std::move(system);
        const std::filesystem::path tableFile = m_dir / "pidtable.xml";
        testing_support::WriteFile(tableFile, ProductTableXml(traits));
        m_table = std::make_unique<CPidTblMgr>(tableFile);
        m_store = std::make_unique<BrickedDriveStore>(m_dir / "DriveDataStore.ini", m_fields);
        m_store->InitDriveDataFields();
        DriveMgr::CreateInstance(m_table->InstanceIds(), *m_system);
        m_scanner = std::make_unique<DriveScanner>(
            m_fields, ScannedBackend(), [this] { return m_table.get(); }, m_dir / "pidtable.plain", *m_store,
            [this] { ++m_servicesStopped; });
    }

    // The backend the scanner sees; tests of an unreadable device tree
    // replace it.
    virtual platform::PlatformBackend& ScannedBackend() { return *m_system; }

    void WriteRecord(const std::string& text) { testing_support::WriteFile(m_dir / "DriveDataStore.ini", text); }

    size_t LinesWith(const std::string& fragment) const
    {
        const std::vector<std::string> lines = m_log.Lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }
    bool HasLine(const std::string& line) const
    {
        const std::vector<std::string> lines = m_log.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string LogText() const { return m_log.Contents(); }

    testing_support::ScopedLog m_log;
    testing_support::TempDir m_dir;
    std::unique_ptr<platform::SimBackend> m_system;
    std::unique_ptr<CPidTblMgr> m_table;
    DriveScanFields m_fields;
    std::unique_ptr<BrickedDriveStore> m_store;
    std::unique_ptr<DriveScanner> m_scanner;
    int m_servicesStopped = 0;
};

} // namespace drive_scan_tests
