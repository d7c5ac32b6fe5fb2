// What the controller knows during a run: configuration, tables, the drive,
// the firmware chosen and the result code. The states read it, and the work
// of the other parts (ControllerWork) fills it, all on the controller's
// thread.
#pragma once

#include "controller/ResultCodes.h"
#include "drives/BrickedDriveStore.h"
#include "drives/DriveIdentity.h"
#include "tables/DevTblMgr.h"
#include "tables/DeviceData.h"
#include "tables/EnvironmentData.h"
#include "tables/PidTblData.h"
#include "tables/PidTblMgr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ControllerData {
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
    unsigned m_resultCode = kResultNone;

    // Product-id table and the scanned drive's entry in it.
    std::unique_ptr<CPidTblMgr> m_pidTable;
    PidTblData m_pidData;
    std::vector<std::string>& m_instanceIds;

    // The drive, as the first scan found it (or its stored record for a
    // drive left without firmware).
    DriveIdentity m_drive;
    uint32_t m_scanVid = 0;
    uint32_t m_scanPid = 0;
    bool m_isBricked = false;
    bool m_isNoDiskDevice = false;
    // 1 PLX, 2 Initio, ... (BridgeType); the scan sets it for drives without
    // firmware, the device table for all others.
    int m_bridgeType = kBridgeNone;
    std::unique_ptr<BrickedDriveStore> m_brickedStore;

    // Device table, the drive's entry and everything derived from it.
    std::unique_ptr<CDevTblMgr> m_devTable;
    DeviceData m_device;

    // The update module's control thread, once it has said so.
    uintptr_t m_moduleThread = 0;
};
