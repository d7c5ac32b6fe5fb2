/*
 * Runs the controller's device scans for a firmware update and turns each outcome into the next
 * controller state, keeping the drive's identity in the shared DriveScanFields.
 * DriveEnumerationScan counts matching USB devices through EnumerateQvDrives, then asks DriveMgr
 * for disks and records the chosen drive's ids, revision and serial; a device with no disk is
 * treated as bricked or as the no-disk device. DriveVerificationScan repeats the count and
 * compares it with m_scanVid, m_scanPid and m_serialNumber, so it needs a successful first scan
 * before it. NextDriveUpdateState wraps the verification, stops companion services and unmounts
 * volumes or checks the lock as the product entry asks. Every failure goes through Fail.
 */
#include "controller/DriveScanner.h"

#include "controller/DriveScanRules.h"
#include "drives/BrickedDriveStore.h"
#include "drives/DriveMgr.h"
#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/TableValues.h"

#include <cerrno>

namespace {

constexpr const char* kEnumeratePrefix = "CUpdateController::EnumerateQvDrives -";
constexpr const char* kFirstScanPrefix = "CUpdateController::DriveEnumerationScan -";
constexpr const char* kVerifyPrefix = "CUpdateController::DriveVerificationScan -";
constexpr const char* kUpdatePrefix = "CUpdateController::NextDriveUpdateState -";

// Result codes left in m_resultCode by Fail; the one chosen tells the caller why the update ended.
constexpr uint32_t kResultNoFirmwareRecord = 5;
constexpr uint32_t kResultDriveMismatch = 11;
constexpr uint32_t kResultSeveralDrives = 13;
constexpr uint32_t kResultDriveInUse = 14;
constexpr uint32_t kResultDriveVanished = 17;

void LogUnexpectedException(const char* prefix)
{
    WriteLogIfOpen(FormatText("**** SW_ERROR *** %s failed with unexpected exception. Last Error 0x%X", prefix,
                              LastSystemError()));
}

// The first scan stores serials through this and the verification scan compares through it, so
// both sides are cut to the same length.
std::string SerialNumberText(std::string serial)
{
    return drive_scan::TruncateCharacters(std::move(serial), drive_scan::kSerialNumberChars);
}

} // namespace

// A value outside the enumerators, such as one cast from an integer, gives "?".
const char* DriveScanStateName(DriveScanState state)
{
    switch (state) {
    case DriveScanState::AppStNoDrive:
        return "AppStNoDrive";
    case DriveScanState::AppStMultipleDrives:
        return "AppStMultipleDrives";
    case DriveScanState::AppStDownloadDevTable:
        return "AppStDownloadDevTable";
    case DriveScanState::AppStPasswordEntry:
        return "AppStPasswordEntry";
    case DriveScanState::AppStDriveLockedOut:
        return "AppStDriveLockedOut";
    case DriveScanState::AppStUpdateComplete:
        return "AppStUpdateComplete";
    case DriveScanState::Next:
        return "Next";
    }
    return "?";
}

DriveScanner::DriveScanner(DriveScanFields& fields, platform::PlatformBackend& backend, PidTableSource pidTable,
                           std::filesystem::path pidTblPlainFile, BrickedDriveStore& recordStore,
                           CompanionServiceStopper stopCompanionServices)
    : m_fields(fields), m_backend(backend), m_pidTable(std::move(pidTable)),
      m_pidTblPlainFile(std::move(pidTblPlainFile)), m_recordStore(recordStore),
      m_stopCompanionServices(std::move(stopCompanionServices))
{
}

// The code is left for the caller in m_resultCode and the controller goes to AppStUpdateComplete.
DriveScanState DriveScanner::Fail(uint32_t resultCode)
{
    m_fields.m_resultCode = resultCode;
    return DriveScanState::AppStUpdateComplete;
}

// Only serial and dualDriveHub are reset first. vidText, vid, pidText and pid keep the caller's
// values when nothing is counted, and each counted device overwrites them, so with two matches
// they hold the last one's.
int DriveScanner::EnumerateQvDrives(std::vector<platform::DeviceNode> devices, std::string& vidText, uint32_t& vid,
                                    std::string& pidText, uint32_t& pid, std::string& serial, bool& dualDriveHub,
                                    bool quiet)
{
    serial.clear();
    dualDriveHub = false;
    int count = 0;
    try {
        for (const platform::DeviceNode& device : devices) {
            const std::string& deviceId = device.instanceId;
            // A node without an id cannot be told apart; the system gives
            // none only to a device that is going away.
            if (deviceId.empty())
                continue;
            // Hub nodes are never counted; they only tell whether a dual-drive enclosure is
            // present, which ChooseRaidMember needs before it accepts several disks.
            if (drive_scan::IsHubService(device.service)) {
                if (!dualDriveHub && drive_scan::IsDualDriveHubId(deviceId))
                    dualDriveHub = true;
                continue;
            }
            if (!drive_scan::IsCountedDeviceId(deviceId))
                continue;
            // The no-disk device is composite; only the device itself counts,
            // not each of its interfaces.
            if (drive_scan::IsNoDiskInterfaceId(deviceId))
                continue;
            std::string foundVidText;
            std::string foundPidText;
            uint32_t foundVid = 0;
            uint32_t foundPid = 0;
            // An id too short to carry both ids is no USB device of ours.
            if (!drive_scan::ReadUsbIds(deviceId, foundVidText, foundVid, foundPidText, foundPid))
                continue;
            // Only the no-disk device carries its serial in its id; for any other device serial
            // stays empty here and the scans read it from DriveMgr.
            if (drive_scan::IsNoDiskDeviceId(deviceId))
                serial = drive_scan::DecodeNoDiskSerial(deviceId);
            vidText = std::move(foundVidText);
            pidText = std::move(foundPidText);
            vid = foundVid;
            pid = foundPid;
            // A product the table does not list keeps the entry of the last
            // one found; the lookup logs why it found none.
            static_cast<void>(ReadPidTblData(m_pidTable(), pid, vid, m_pidTblPlainFile, m_fields.m_pidData));
            if (!quiet)
                WriteLogIfOpen(
                    FormatText("*** SW_INFO *** found Device_ID:%s VID:%X PID:%X", deviceId.c_str(), vid, pid));
            ++count;
        }
    } catch (...) {
        WriteLogIfOpen(FormatText("**** SW_ERROR *** %s failed with unexpected exception. Last Error 0x%X",
                                  kEnumeratePrefix, LastSystemError()));
        return 0;
    }
    return count;
}

// On failure it logs the system error under the caller's prefix; both scans then answer
// kResultDriveVanished.
bool DriveScanner::ReadDeviceSet(std::vector<platform::DeviceNode>& devices, const char* prefix)
{
    if (m_backend.Devices().EnumerateDevices(devices))
        return true;
    // Read before anything else runs, so the logged code belongs to the failed enumeration.
    const unsigned error = LastSystemError();
    WriteLogIfOpen(
        FormatText("**** SW_ERROR *** %s call to SetupDiGetClassDevs failed with error 0x%X", prefix, error));
    return false;
}

bool DriveScanner::ChooseRaidMember(DriveMgr& drives, const std::vector<std::string>& keys, bool dualDriveHub,
                                    const char* prefix, std::string& chosen)
{
    // One USB device with several disks is a dual-drive enclosure only when
    // its hub was seen; then the disk behind the RAID member bridge is the
    // one to update.
    if (!dualDriveHub) {
        WriteLogIfOpen(
            FormatText("%s EnumerateQvDrives failed to detect RAID? Multiple Drives Detected. VID:%X  PID:%X", prefix,
                       m_fields.m_vid, m_fields.m_pid));
        return false;
    }
    // Takes the first key whose drive reports a RAID member product id. Each key is made current
    // while it is checked, so after a failed search the last key stays current.
    for (const std::string& key : keys) {
        drives.SetCurrentDrive(key);
        if (drive_scan::IsRaidMemberProductId(drives.GetDrive(key).GetProductId())) {
            chosen = key;
            return true;
        }
    }
    WriteLogIfOpen(
        FormatText("%s RAID was detected but related PID not found. Multiple Drives Detected. VID:%X  PID:%X", prefix,
                   m_fields.m_vid, m_fields.m_pid));
    return false;
}

// Uses the ids the first scan just stored. A nonzero bridge type for them marks a bricked drive,
// the no-disk device's ids mark that device, and anything else counts as no drive.
DriveScanState DriveScanner::FirstScanWithoutDisk(const std::string& serial)
{
    if (const int bridgeType = drive_scan::BridgeTypeOfDefaultIds(m_fields.m_vid, m_fields.m_pid)) {
        m_fields.m_isBricked = true;
        m_fields.m_bridgeType = bridgeType;
        // The drive lost its firmware in an earlier update; what it was is
        // known only from the record saved before that update.
        if (!m_recordStore.RetrieveBrickedDriveData(bridgeType))
            return Fail(kResultNoFirmwareRecord);
        WriteLogIfOpen(FormatText("*** SW_INFO *** %s Drive Is Bricked VID:%X PID:%X", kFirstScanPrefix, m_fields.m_vid,
                                  m_fields.m_pid));
        return DriveScanState::AppStDownloadDevTable;
    }
    if (drive_scan::IsNoDiskDeviceIds(m_fields.m_vid, m_fields.m_pid)) {
        m_fields.m_isNoDiskDevice = true;
        m_fields.m_bridgeType = 1;
        m_fields.m_serialNumber = SerialNumberText(serial);
        return DriveScanState::AppStDownloadDevTable;
    }
    return DriveScanState::AppStNoDrive;
}

// The order is fixed: flags are reset, the device set is read and the USB devices counted, and
// only then is DriveMgr refreshed and asked for disks.
DriveScanState DriveScanner::DriveEnumerationScan()
{
    try {
        m_fields.m_isBricked = false;
        // Left over from an earlier scan, the flag would let the next update
        // skip unmounting the volumes of whatever drive is found now.
        m_fields.m_isNoDiskDevice = false;
        std::vector<platform::DeviceNode> devices;
        if (!ReadDeviceSet(devices, kFirstScanPrefix))
            return Fail(kResultDriveVanished);

        std::string serial;
        bool dualDriveHub = false;
        const int count = EnumerateQvDrives(std::move(devices), m_fields.m_vidText, m_fields.m_vid, m_fields.m_pidText,
                                            m_fields.m_pid, serial, dualDriveHub, false);
        // Only exactly one counted device goes on to read disks.
        if (count == 0)
            return DriveScanState::AppStNoDrive;
        if (count >= 2)
            return DriveScanState::AppStMultipleDrives;

        // Kept apart from m_vid/m_pid as the fixed reference that the verification scan compares
        // against.
        m_fields.m_scanVid = m_fields.m_vid;
        m_fields.m_scanPid = m_fields.m_pid;
        DriveMgr::Refresh();
        DriveMgr& drives = DriveMgr::Instance();
        std::vector<std::string> keys;
        drives.GetDriveKeys(keys);

        std::string key;
        // Several disks behind one USB device are accepted only as a dual-drive enclosure. No disk
        // at all may still be a bricked or no-disk device.
        if (keys.size() >= 2) {
            if (!ChooseRaidMember(drives, keys, dualDriveHub, kFirstScanPrefix, key))
                return Fail(kResultSeveralDrives);
        } else if (keys.empty()) {
            return FirstScanWithoutDisk(serial);
        } else {
            key = keys.front();
        }

        drives.SetCurrentDrive(key);
        // The table entry EnumerateQvDrives left in m_pidData.
        m_fields.m_productName = m_fields.m_pidData.m_pidProductName;
        m_fields.m_fwRevisionText = drives.CurrentFirmwareRevision();
        // A revision that is not "major.minor" gives no number rather than a
        // plausible part of one.
        m_fields.m_fwRevision = ParseFirmwareVersionText(m_fields.m_fwRevisionText).value_or(0);
        m_fields.m_serialNumber = SerialNumberText(drives.CurrentSerialKey());
        return DriveScanState::AppStDownloadDevTable;
    } catch (...) {
        LogUnexpectedException(kFirstScanPrefix);
        return Fail(kResultDriveVanished);
    }
}

// Enumerates into locals, so the first scan's ids stay intact, but the lookup still rewrites
// m_pidData. Unlike the first scan, finding no device or several devices is a failure here.
DriveScanState DriveScanner::DriveVerificationScan(bool& verified, bool& bricked)
{
    verified = false;
    bricked = false;
    try {
        std::vector<platform::DeviceNode> devices;
        if (!ReadDeviceSet(devices, kVerifyPrefix))
            return Fail(kResultDriveVanished);

        std::string vidText;
        std::string pidText;
        uint32_t vid = 0;
        uint32_t pid = 0;
        std::string serial;
        bool dualDriveHub = false;
        const int count = EnumerateQvDrives(std::move(devices), vidText, vid, pidText, pid, serial, dualDriveHub, true);
        if (count == 0)
            return Fail(kResultDriveMismatch);
        if (count >= 2)
            return Fail(kResultSeveralDrives);

        DriveMgr::Refresh();
        DriveMgr& drives = DriveMgr::Instance();
        std::vector<std::string> keys;
        drives.GetDriveKeys(keys);

        bool noDiskDevice = false;
        if (keys.size() >= 2) {
            std::string chosen;
            if (!ChooseRaidMember(drives, keys, dualDriveHub, kVerifyPrefix, chosen))
                return Fail(kResultSeveralDrives);
            drives.SetCurrentDrive(chosen);
            serial = drives.CurrentSerialKey();
        } else if (keys.empty()) {
            if (drive_scan::BridgeTypeOfDefaultIds(m_fields.m_scanVid, m_fields.m_scanPid) != 0)
                bricked = true;
            else if (drive_scan::IsNoDiskDeviceIds(m_fields.m_scanVid, m_fields.m_scanPid))
                noDiskDevice = true;
        } else {
            drives.SetCurrentDrive(keys.front());
            serial = drives.CurrentSerialKey();
        }

        // The first scan kept the serial cut to its field's length; a longer
        // one must be compared the same way or the same drive would differ.
        const bool sameDrive = vid == m_fields.m_scanVid && pid == m_fields.m_scanPid &&
                               (bricked == m_fields.m_isBricked || noDiskDevice == m_fields.m_isNoDiskDevice) &&
                               (bricked || SerialNumberText(serial) == m_fields.m_serialNumber);
        // Example: a drive found bricked both times with the same ids passes whatever its serial,
        // because the serial test is skipped when bricked is true. A drive with a disk must also
        // match the stored serial.
        if (sameDrive) {
            verified = true;
            return DriveScanState::Next;
        }
        WriteLogIfOpen(FormatText("*** SW_INFO *** %s Drive Mismatch from Initial Scan", kVerifyPrefix));
        return Fail(kResultDriveMismatch);
    } catch (...) {
        LogUnexpectedException(kVerifyPrefix);
        return Fail(kResultDriveVanished);
    }
}

// Locked and locked out leads to AppStDriveLockedOut, locked but not locked out to
// AppStPasswordEntry, and unlocked to the given state.
DriveScanState DriveScanner::LockStateOr(DriveMgr& drives, DriveScanState otherwise)
{
    if (!drives.IsDriveLocked())
        return otherwise;
    return drives.IsDriveLockedOut() ? DriveScanState::AppStDriveLockedOut : DriveScanState::AppStPasswordEntry;
}

// The verification runs outside the try block because it catches everything itself. Its result is
// returned unchanged unless the product entry asks for unmounting or encryption handling.
DriveScanState DriveScanner::NextDriveUpdateState()
{
    bool verified = false;
    bool bricked = false;
    const DriveScanState next = DriveVerificationScan(verified, bricked);
    try {
        // Companion services are stopped only when verification has not already ended the update.
        if (next != DriveScanState::AppStUpdateComplete)
            m_stopCompanionServices();

        const bool dismountRequired = m_fields.m_pidData.m_dismountRequired != 0;
        const bool hasEncryption = m_fields.m_pidData.m_hasEncryption != 0;
        // A failed verification is already AppStUpdateComplete with its code set, so it is
        // returned as it is.
        if ((!dismountRequired && !hasEncryption) || !verified)
            return next;
        // A drive without firmware and the no-disk device show no disk: there
        // is no lock state to read and no volume to take off-line.
        if (bricked || m_fields.m_isNoDiskDevice)
            return next;

        DriveMgr& drives = DriveMgr::Instance();
        if (!dismountRequired)
            return LockStateOr(drives, next);

        // All volume letters of the drive made current by the verification scan are locked and
        // taken off-line in one call.
        if (!drives.LockAndDismountVolumes(drives.CurrentVolumeLetters())) {
            WriteLogIfOpen(FormatText(
                "*** SW_INFO *** %s Lock Of Volume or Drive Dismount Failed, error:0x%X, reporting Drive In Use",
                kUpdatePrefix, LastSystemError()));
            return Fail(kResultDriveInUse);
        }
        return hasEncryption ? LockStateOr(drives, next) : next;
    } catch (const ProgramException& e) {
        // Both handlers only log, then fall through to the final Fail. By then the companion
        // services may already be stopped.
        const unsigned error = LastSystemError();
        WriteLogIfOpen(
            FormatText("*** SW_INFO *** %s Program Exception, error:0x%X, assuming drive was disconnected, %s",
                       kUpdatePrefix, error, e.GetErrorText().c_str()));
    } catch (...) {
        WriteLogIfOpen(
            FormatText("*** SW_INFO *** %s Unexpected Exception, error:0x%X, assuming drive was disconnected",
                       kUpdatePrefix, LastSystemError()));
    }
    return Fail(kResultDriveVanished);
}
