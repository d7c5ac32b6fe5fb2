/*
 * Keeps a map from device path to simulated drive and hands out disk handles that pass each
 * request to the drive's Execute. Attach and Detach change the map under the transport's lock.
 * Open looks the drive up and refuses a missing or removed one with ENOENT. Otherwise it wraps the
 * shared drive in a handle that counts itself open on the drive until it is destroyed.
 */
#include "platform/sim/SimScsiTransport.h"

#include <cerrno>

namespace platform {

namespace {

class SimScsiDisk : public ScsiDisk {
public:
    // The shared pointer keeps the drive alive for as long as the handle lives, even after Detach
    // has dropped the drive from the map.
    explicit SimScsiDisk(std::shared_ptr<SimScsiDrive> drive) : m_drive(std::move(drive)) { m_drive->HandleOpened(); }
    ~SimScsiDisk() override { m_drive->HandleClosed(); }
    SimScsiDisk(const SimScsiDisk&) = delete;
    SimScsiDisk& operator=(const SimScsiDisk&) = delete;

    ScsiResult Send(const ScsiRequest& request) override { return m_drive->Execute(request); }

private:
    std::shared_ptr<SimScsiDrive> m_drive;
};

} // namespace

void SimScsiTransport::Attach(const std::string& devicePath, std::shared_ptr<SimScsiDrive> drive)
{
    std::lock_guard lock(m_mutex);
    // Attaching a path that already has a drive replaces that drive.
    m_drives[devicePath] = std::move(drive);
}

void SimScsiTransport::Detach(const std::string& devicePath)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_drives.find(devicePath);
    if (it == m_drives.end())
        return;
    // The drive is marked removed before it is erased, so handles that still hold it see the
    // removal through the drive's own state.
    it->second->Modify([](SimDriveState& state) { state.removed = true; });
    m_drives.erase(it);
}

std::shared_ptr<SimScsiDrive> SimScsiTransport::DriveAt(const std::string& devicePath) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_drives.find(devicePath);
    return it == m_drives.end() ? nullptr : it->second;
}

std::unique_ptr<ScsiDisk> SimScsiTransport::Open(const std::string& devicePath, int& error)
{
    const std::shared_ptr<SimScsiDrive> drive = DriveAt(devicePath);
    // A removed drive's node is gone, as it would be from /dev.
    if (drive == nullptr || drive->State().removed) {
        error = ENOENT;
        return nullptr;
    }
    error = 0;
    return std::make_unique<SimScsiDisk>(drive);
}

} // namespace platform
