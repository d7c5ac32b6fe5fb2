// Deciding which drive an update is for and whether it may go ahead: the
// controller's device scans. The first scan (drive detection) counts the
// maker's USB devices and records the one drive's identity; the
// verification scan checks before the update that the same drive is still
// there; NextDriveUpdateState then sends a locked encrypted drive to the
// password or locked-out pages and takes the drive's volumes off-line.
// Every scan runs on the controller thread, writes the controller's fields
// (DriveScanFields) and returns the state to enter next; none throws.
#pragma once

#include "controller/DriveScanFields.h"
#include "platform/PlatformBackend.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class BrickedDriveStore;
class CPidTblMgr;
class DriveMgr;

// The controller states a scan can lead to. `Next` is the state the caller
// named for success (AppStLoadBridgeDll when the user pressed Update).
enum class DriveScanState {
    AppStNoDrive,
    AppStMultipleDrives,
    AppStDownloadDevTable,
    AppStPasswordEntry,
    AppStDriveLockedOut,
    AppStUpdateComplete,
    Next,
};

const char* DriveScanStateName(DriveScanState state);

class DriveScanner {
public:
    // The product-id table as it is now (null before one was read).
    using PidTableSource = std::function<const CPidTblMgr*()>;
    // Stops the maker's companion services that could hold the drive.
    using CompanionServiceStopper = std::function<void()>;

    // Everything is used by reference and must outlive the scanner. The
    // record store must be built on `fields` (a DriveIdentity), so that a
    // record it restores becomes the controller's drive identity.
    // pidTblPlainFile is the unscrambled table's path, removed when a lookup
    // fails unexpectedly. DriveMgr must exist when a scan runs; without it a
    // scan ends with result code 17.
    DriveScanner(DriveScanFields& fields, platform::PlatformBackend& backend, PidTableSource pidTable,
                 std::filesystem::path pidTblPlainFile, BrickedDriveStore& recordStore,
                 CompanionServiceStopper stopCompanionServices);

    // Counts the matching devices among `devices` (which it consumes) and
    // gives the last one's ids; the serial text of the no-disk device and
    // whether a dual-drive enclosure's hub was seen. Each counted device is
    // looked up in the product-id table, which fills fields.m_pidData when
    // the product is listed. 0 after an unexpected exception.
    [[nodiscard]] int EnumerateQvDrives(std::vector<platform::DeviceNode> devices, std::string& vidText, uint32_t& vid,
                                        std::string& pidText, uint32_t& pid, std::string& serial, bool& dualDriveHub,
                                        bool quiet);

    // The first scan: AppStNoDrive, AppStMultipleDrives, AppStDownloadDevTable
    // with the drive's identity in the fields, or AppStUpdateComplete with
    // the result code set.
    [[nodiscard]] DriveScanState DriveEnumerationScan();

    // The second scan: `Next` with `verified` set when the drive of the first
    // scan is still the only one there (`bricked` when it shows its bridge's
    // default ids), otherwise AppStUpdateComplete with the result code set.
    [[nodiscard]] DriveScanState DriveVerificationScan(bool& verified, bool& bricked);

    // The verification scan, then the companion services are stopped and the
    // drive made ready: `Next`, AppStPasswordEntry, AppStDriveLockedOut, or
    // AppStUpdateComplete with the result code set (14 when its volumes
    // could not all be unmounted).
    [[nodiscard]] DriveScanState NextDriveUpdateState();

private:
    [[nodiscard]] bool ReadDeviceSet(std::vector<platform::DeviceNode>& devices, const char* prefix);
    [[nodiscard]] bool ChooseRaidMember(DriveMgr& drives, const std::vector<std::string>& keys, bool dualDriveHub,
                                        const char* prefix, std::string& chosen);
    [[nodiscard]] DriveScanState FirstScanWithoutDisk(const std::string& serial);
    [[nodiscard]] DriveScanState LockStateOr(DriveMgr& drives, DriveScanState otherwise);
    DriveScanState Fail(uint32_t resultCode);

    DriveScanFields& m_fields;
    platform::PlatformBackend& m_backend;
    PidTableSource m_pidTable;
    std::filesystem::path m_pidTblPlainFile;
    BrickedDriveStore& m_recordStore;
    CompanionServiceStopper m_stopCompanionServices;
};
