// What the controller keeps of the scanned drive's product-id table entry,
// and the lookup that fills it.
#pragma once

#include "tables/PidTblEntry.h"

#include <filesystem>
#include <string>

class CPidTblMgr;

struct PidTblData {
    // Owned by the table; valid while that table lives.
    const CPidTblEntry* m_pidEntry = nullptr;
    std::string m_pidProductName;
    // 0 or 1, as the rest of the program reads them.
    unsigned char m_hasEncryption = 0;
    unsigned char m_externalPower = 0;
    unsigned char m_dismountRequired = 0;
};

// Looks the drive up in the current table (null: none read yet). On true
// data holds the entry's values; on false data is unchanged and one log
// line says why. pidTblPlainFile is removed if anything unexpected happens,
// so no unscrambled table is left behind.
[[nodiscard]] bool ReadPidTblData(const CPidTblMgr* table, unsigned productId, unsigned vendorId,
                                  const std::filesystem::path& pidTblPlainFile, PidTblData& data);
