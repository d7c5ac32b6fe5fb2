// What the controller knows during a run: configuration, tables, the drive,
// the firmware chosen and the result code. The states read it, and the work
// of the other parts (ControllerWork) fills it, all on the controller's
// thread. The drive's identity, the scan's ids and flags, the bridge type,
// the result code and the product-id table entry are the drive scans' own
// fields (DriveScanFields): the scans, the record store and the states all
// work on the same ones, so a record the store restores is the drive's
// identity and a result code a scan sets is the one the closing panel shows.
#pragma once

#include "controller/DriveScanFields.h"
#include "controller/ResultCodes.h"
#include "drives/BrickedDriveStore.h"
#include "tables/DevTblMgr.h"
#include "tables/DeviceData.h"
#include "tables/EnvironmentData.h"
#include "tables/PidTblMgr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ControllerData : DriveScanFields {
    // instanceIds is the machine's list, whose address the update module
    // is handed; it must outlive this object.
    explicit ControllerData(std::vector<std::string>& instanceIds) : m_instanceIds(instanceIds) {}
    ControllerData(const ControllerData&) = delete;
    ControllerData& operator=(const ControllerData&) = delete;

    // The record store for the configured file, with its field list built.
    // Called once the configuration has been read.
    void PrepareBrickedDriveStore();

    // Configuration, every URL and local path, standalone mode, network
    // state and system bitness.
    EnvironmentData m_env;
    // "a.b.c.d" of the updater executable.
    std::string m_appVersion;

    // The product-id table (the scanned drive's entry in it is m_pidData).
    std::unique_ptr<CPidTblMgr> m_pidTable;
    std::vector<std::string>& m_instanceIds;

    // Saves and restores the drive's identity (the DriveIdentity part of
    // these fields).
    std::unique_ptr<BrickedDriveStore> m_brickedStore;

    // Device table, the drive's entry and everything derived from it.
    std::unique_ptr<CDevTblMgr> m_devTable;
    DeviceData m_device;

    // The update module's control thread, once it has said so.
    uintptr_t m_moduleThread = 0;
};
