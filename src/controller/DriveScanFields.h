// The controller's fields that the drive scans read and write: the chosen
// drive's identity (which the record store saves and restores, so a store
// built on these same fields fills them when a drive without firmware is
// recognised), the ids kept for the second scan, what kind of device was
// found, the result code, and the product-id table entry of the last lookup.
#pragma once

#include "drives/DriveIdentity.h"
#include "tables/PidTblData.h"

#include <cstdint>

struct DriveScanFields : DriveIdentity {
    // The ids of the first scan, kept for the verification scan; m_vid and
    // m_pid may afterwards be replaced by a stored record's ids.
    uint32_t m_scanVid = 0;
    uint32_t m_scanPid = 0;
    // A bridge showing its default ids was found (cleared by every first scan).
    bool m_isBricked = false;
    // The maker's no-disk device was found (cleared by every first scan).
    bool m_isNoDiskDevice = false;
    // 1 PLX, 2 Initio, ... (BridgeType): the scan sets it for a drive
    // without firmware and the no-disk device, the device table for all
    // others.
    int m_bridgeType = 0;
    // The closing panel's result code (ResultCodes.h); 0 until one is set.
    uint32_t m_resultCode = 0;
    // The product name and the HasEncryption / ExternalPower /
    // DismountRequired flags of the last product found in the table.
    PidTblData m_pidData;
};
