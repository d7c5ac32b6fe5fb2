/*
 * Holds one DriveMgr for the process behind a function-local static, created only through
 * CreateInstance and freed by DeleteInstance. Scan walks the backend's device interfaces and keeps
 * those whose instance id starts with a configured prefix. It wraps each kept device in a
 * CorvidDrive and files it under its serial key plus unit suffix. The Current* queries all resolve
 * m_currentKey through GetDrive, so they throw while the key is unset or no longer filed.
 */
#include "drives/DriveMgr.h"

#include "drives/DeviceInterfaces.h"
#include "drives/LockAndDismountVolumes.h"
#include "framework/ProgramException.h"

namespace {

constexpr const char* kClass = "DriveMgr";
constexpr const char* kCreateFirst = "CreateInstance must be called first.";

// The static sits inside a function so it is built on first use; every static member reaches the
// one pointer through here.
std::unique_ptr<DriveMgr>& TheInstance()
{
    static std::unique_ptr<DriveMgr> instance;
    return instance;
}

} // namespace

DriveMgr::DriveMgr(std::vector<std::string> idPrefixes, platform::PlatformBackend& backend)
    : m_idPrefixes(std::move(idPrefixes)), m_backend(backend)
{
}

void DriveMgr::CreateInstance(const std::vector<std::string>& idPrefixes, platform::PlatformBackend& backend)
{
    if (TheInstance())
        ThrowUsageError(kClass, "CreateInstance", "DriveMgr already called.");
    // Scanned before it is published: if Scan throws, TheInstance stays empty and a later
    // CreateInstance can try again.
    std::unique_ptr<DriveMgr> manager(new DriveMgr(idPrefixes, backend));
    manager->Scan();
    TheInstance() = std::move(manager);
}

DriveMgr& DriveMgr::Instance()
{
    if (!TheInstance())
        ThrowUsageError(kClass, "Instance", kCreateFirst);
    return *TheInstance();
}

bool DriveMgr::Exists()
{
    return TheInstance() != nullptr;
}

void DriveMgr::DeleteInstance()
{
    TheInstance().reset();
}

void DriveMgr::Refresh()
{
    if (!TheInstance())
        ThrowUsageError(kClass, "Refresh", kCreateFirst);
    DriveMgr& manager = *TheInstance();
    // Cleared first, so a drive that has gone does not survive; this frees every CorvidDrive, and
    // references from GetDrive dangle.
    manager.m_drives.clear();
    manager.Scan();
}

void DriveMgr::Scan()
{
    const DeviceInterfaces interfaces(m_backend.Devices());
    for (const DeviceInterface& item : interfaces.Items()) {
        bool selected = false;
        for (const std::string& prefix : m_idPrefixes) {
            // Only the start of the id is compared: an id shorter than the prefix never matches,
            // and an empty prefix selects every device.
            if (item.instanceId.compare(0, prefix.size(), prefix) == 0) {
                selected = true;
                break;
            }
        }
        if (!selected)
            continue;
        auto drive = std::make_unique<CorvidDrive>(m_backend, item.instanceId, item.devicePath, item.devNode);
        // The two strings are joined with nothing between them, and SetKey stores that same string
        // on the drive.
        std::string key = drive->GetSerialKey() + drive->GetUnitSuffix();
        drive->SetKey(key);
        // A later disk with the same key takes the place of the earlier one.
        m_drives[std::move(key)] = std::move(drive);
    }
}

void DriveMgr::GetDriveKeys(std::vector<std::string>& keys) const
{
    keys.clear();
    for (const auto& [key, drive] : m_drives)
        keys.push_back(key);
}

void DriveMgr::SetCurrentDrive(const std::string& key)
{
    m_currentKey = key;
}

CorvidDrive& DriveMgr::GetDrive(const std::string& key)
{
    const auto it = m_drives.find(key);
    if (it == m_drives.end())
        ThrowAssertion(kClass, __LINE__);
    return *it->second;
}

std::vector<std::string> DriveMgr::CurrentVolumeLetters()
{
    return GetDrive(m_currentKey).GetVolumeLetters();
}

std::string DriveMgr::CurrentSerialKey()
{
    return GetDrive(m_currentKey).GetSerialKey();
}

std::string DriveMgr::CurrentFirmwareRevision()
{
    return GetDrive(m_currentKey).GetFirmwareRevision();
}

bool DriveMgr::IsDriveLocked()
{
    return IsLockedState(GetDrive(m_currentKey).GetSecurityState());
}

bool DriveMgr::IsDriveLockedOut()
{
    return IsLockedOutState(GetDrive(m_currentKey).GetSecurityState());
}

bool DriveMgr::LockAndDismountVolumes(const std::vector<std::string>& mountPoints)
{
    return ::LockAndDismountVolumes(m_backend.Volumes(), mountPoints);
}
