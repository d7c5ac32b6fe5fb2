// The process-wide registry of the maker's attached drives: every present
// disk whose instance id begins with one of the product table's prefixes,
// each a CorvidDrive filed under its serial key (serial plus unit suffix).
// The controller rebuilds it on every scan, picks the current drive and asks
// about that one. No lock guards it: the controller does not scan while the
// two panels that read it are shown.
//
// Volume letters: a drive's volumes are the mount points of its file
// systems, handed around as a list of paths (empty when nothing is mounted);
// a description shows them joined by ", ".
#pragma once

#include "drives/CorvidDrive.h"
#include "platform/PlatformBackend.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class DriveMgr {
public:
    // Creates the registry on the given backend and scans at once. Throws
    // ProgramException when it exists already.
    static void CreateInstance(const std::vector<std::string>& idPrefixes, platform::PlatformBackend& backend);
    // Throws ProgramException before CreateInstance (and after DeleteInstance).
    static DriveMgr& Instance();
    static bool Exists();
    // Deletes the registry and every drive; at shutdown and between tests.
    static void DeleteInstance();
    // Forgets every drive and scans again with the same prefixes; the current
    // key stays. References from GetDrive are invalid afterwards. Throws
    // ProgramException before CreateInstance.
    static void Refresh();

    // Empties `keys`, then lists every key in the map's order (sorted).
    void GetDriveKeys(std::vector<std::string>& keys) const;
    // Not checked: a key that is not filed fails at the next query.
    void SetCurrentDrive(const std::string& key);
    // Throws ProgramException when no drive is filed under the key.
    CorvidDrive& GetDrive(const std::string& key);

    // The current drive's queries; each throws when the current key names no
    // drive, and the ones that talk to the drive throw as CorvidDrive does.
    std::vector<std::string> CurrentVolumeLetters();
    std::string CurrentSerialKey();
    std::string CurrentFirmwareRevision();
    // Locked, LockedOut or LockedOutAlt.
    bool IsDriveLocked();
    // LockedOut or LockedOutAlt.
    bool IsDriveLockedOut();

    // Unmounts the given mount points (see LockAndDismountVolumes.h).
    [[nodiscard]] bool LockAndDismountVolumes(const std::vector<std::string>& mountPoints);

    const std::string& CurrentKey() const { return m_currentKey; }
    const std::vector<std::string>& IdPrefixes() const { return m_idPrefixes; }
    platform::PlatformBackend& Backend() const { return m_backend; }

private:
    DriveMgr(std::vector<std::string> idPrefixes, platform::PlatformBackend& backend);
    void Scan();

    // Sorted by key, so the order the scans walk the keys in is the same on
    // every run.
    std::map<std::string, std::unique_ptr<CorvidDrive>> m_drives;
    std::vector<std::string> m_idPrefixes;
    std::string m_currentKey;
    platform::PlatformBackend& m_backend;
};
