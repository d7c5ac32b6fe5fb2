// One of the maker's disks: what identifies it (instance id, the path it is
// opened by, its node in the device tree, the key it is filed under) and the
// drive-level operations. Each SCSI operation opens the disk through the
// transport, sends its few commands and closes it before returning; nothing
// is kept open between calls. Owned by DriveMgr.
#pragma once

#include "drives/DriveSecurityState.h"
#include "platform/PlatformBackend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The product id in a device id: the hexadecimal digits after the first
// "PID_" (else "DESKHOLD_", else "TRAVELKIN_") up to the next "\"; 0 when
// there is no such word or no "\" after it.
uint32_t ProductIdFromDeviceId(const std::string& deviceId);

struct SyncReply;

class CorvidDrive {
public:
    CorvidDrive(platform::PlatformBackend& backend, std::string instanceId, std::string devicePath,
                std::string devNode);
    CorvidDrive(const CorvidDrive&) = delete;
    CorvidDrive& operator=(const CorvidDrive&) = delete;

    const std::string& InstanceId() const { return m_instanceId; }
    const std::string& DevicePath() const { return m_devicePath; }
    const std::string& DevNode() const { return m_devNode; }
    const std::string& Key() const { return m_key; }
    void SetKey(std::string key) { m_key = std::move(key); }

    // The mount points of the disk's file systems (they stand for its volume
    // letters), in mount-table order; empty when none is mounted or the disk
    // is no longer in the device tree.
    std::vector<std::string> GetVolumeLetters() const;

    // The unit serial number with blanks trimmed and every "QV-" removed;
    // empty when the disk cannot be opened or does not answer.
    std::string GetSerialKey() const;
    // "-<unit index>" for a unit of a multi-unit enclosure, else empty.
    std::string GetUnitSuffix() const;

    // The product revision as "%c.%c%c%c" (revision bytes 1, 0, 1, 9 give
    // "1.019"). Throws ProgramException when the disk cannot be opened or
    // gives no revision.
    std::string GetFirmwareRevision() const;

    // The instance id of the disk's parent (its USB device) for USB, SCSI and
    // 1394 disks; empty otherwise or when the parent is gone.
    std::string GetParentDeviceId() const;
    // The product id read from the parent's id ("PID_1234\" gives 0x1234); 0 when unknown.
    uint32_t GetProductId() const;

    // Throws ProgramException when the disk cannot be opened or the command
    // does not reach it.
    DriveSecurityState GetSecurityState() const;

    // Block count and block size; READ CAPACITY (16) when the disk is too big
    // for the 10-byte reply. Throws ProgramException when the disk cannot be
    // opened or READ CAPACITY (10) fails.
    void ReadCapacity(uint64_t& blockCount, uint32_t& blockSize) const;

private:
    std::unique_ptr<platform::ScsiDisk> Open(int& error) const;
    // The disk, or the assertion exception for the caller's line with errno
    // set to why it could not be opened.
    std::unique_ptr<platform::ScsiDisk> OpenOrAssert(int line) const;
    // The assertion exception for the caller's line, errno set from the
    // transport, when the command never reached the drive.
    static void AssertDelivered(const SyncReply& reply, int line);

    std::string m_instanceId;
    std::string m_devicePath;
    std::string m_devNode;
    std::string m_key;
    platform::PlatformBackend& m_backend;
};
