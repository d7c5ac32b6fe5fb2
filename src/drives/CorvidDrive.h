// One of the maker's disks: what identifies it (instance id, the path it is
// opened by, its node in the device tree, the key it is filed under) and the
// drive-level operations. Each SCSI operation opens the disk through the
// transport, sends its few commands and closes it before returning; nothing
// is kept open between calls. Owned by DriveMgr.
#pragma once

#include "drives/DriveSecurityState.h"
#include "drives/EraseResult.h"
#include "platform/PlatformBackend.h"

#include <cstdint>
#include <memory>
#include <optional>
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

    // Erasing a locked-out drive (CorvidDriveErase.cpp): its volumes taken
    // off-line, its data encryption key replaced (which leaves the old data
    // unreadable), then re-partitioned and formatted with `volumeLabel`.
    // Each of the three steps gets three attempts a second apart. Throws
    // ProgramException when the drive goes away under a command that
    // cannot fail quietly (the status reads).
    [[nodiscard]] EraseResult EraseAndFormat(const std::string& volumeLabel);
    // Replaces the data encryption key with fresh key material from the
    // kernel's random source: 0, -1 when the disk cannot be opened, else
    // the code of the command that failed. A drive that answers with a
    // sanitize in progress is waited for until it reports no lock.
    [[nodiscard]] int ResetDEK();
    // Sets the changeable flag (bit 1 of byte 4) of vendor mode page 0x20
    // after an erase. True when it was written (or was set already).
    bool SetPage20Flag();

    // Re-initialising (CorvidDriveReinit.cpp): one NTFS volume with the
    // label, on an MBR or GPT layout by the disk's size. `unmap` trims the
    // whole medium first when the drive supports it. Ok, FormatError,
    // DismountError, FirmwareSupportError or ChangeBlocksizeError.
    [[nodiscard]] EraseResult PartitionAndFormat(const std::string& volumeLabel, bool unmap);
    // The same for the given operating-system family (GetOsFamily), which
    // decides whether a large disk is moved to 4096-byte blocks.
    [[nodiscard]] EraseResult PartitionAndFormat(const std::string& volumeLabel, bool unmap, int osFamily);
    // Moves the drive to `blockSize`-byte blocks through its block
    // descriptor and a low-level format, then restarts its USB device.
    // Ok, FirmwareSupportError (no block descriptor) or ChangeBlocksizeError.
    [[nodiscard]] EraseResult ChangeBlockSize(uint32_t blockSize);

private:
    // The disk's node as the device tree shows it now.
    std::optional<platform::DeviceNode> Node() const;
    // One attempt at the partition table and the volume on the open disk:
    // 0, or -1 when the table, the partition's node or the format failed.
    [[nodiscard]] int WriteLayoutAndFormat(platform::BlockDisk& disk, const platform::DeviceNode& node, bool mbr,
                                           uint64_t totalBytes, uint32_t blockSize, const std::string& label);
    // Has the system read the disk again (after the key reset changed
    // everything on it); nothing happens when the block device cannot be
    // opened.
    void RefreshDiskProperties();
    // UNMAP of every block, when the drive says it takes anchored UNMAP.
    void UnmapWholeMedium(platform::ScsiDisk& disk, uint64_t blockCount);
    // Clears the vendor flag (bit 0 of byte 5) of mode page 0x21.
    void ClearPage21Flag(platform::ScsiDisk& disk);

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
