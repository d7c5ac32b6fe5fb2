// The whole disk as a block device, below the SCSI commands: what
// re-initialising a drive writes (zeroed areas, a new partition table), the
// new partition's node as the system shows it, the file system made on it,
// and the desktop's automounter kept off the disk meanwhile. The Linux
// implementation writes the block device with libfdisk and runs the NTFS
// formatter; the simulated one records what a drive's medium would hold.
#pragma once

#include "platform/DeviceTree.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Partition type GUIDs of the layout the updater writes.
inline constexpr const char* kGptReservedPartitionType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
inline constexpr const char* kGptBasicDataPartitionType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
// MBR partition type of an NTFS volume.
inline constexpr uint8_t kMbrNtfsPartitionType = 0x07;

struct PartitionEntry {
    uint64_t startBytes = 0;
    uint64_t lengthBytes = 0;
    uint8_t mbrType = 0;  // MBR tables
    std::string typeGuid; // GPT tables
    std::string name;     // GPT tables
    bool operator==(const PartitionEntry&) const = default;
};

// A complete partition table. The disk signature (MBR) and the disk GUID
// (GPT) are written as zeros; each GPT partition gets a fresh unique GUID,
// since partitions sharing one would clash wherever the system names them by it.
struct DiskLayout {
    bool gpt = false;
    uint64_t firstUsableBytes = 0; // GPT: where the first partition may start
    unsigned maxPartitions = 128;  // GPT: entries in the partition array
    std::vector<PartitionEntry> partitions;
    bool operator==(const DiskLayout&) const = default;
};

// A disk's block device, open for writing.
class BlockDisk {
public:
    virtual ~BlockDisk() = default;

    // The disk's size in bytes as the system sees it; 0 when unknown.
    [[nodiscard]] virtual uint64_t SizeBytes() = 0;
    // Writes every byte at the absolute offset: 0, or the errno value (EIO
    // for a short write).
    [[nodiscard]] virtual int WriteAt(uint64_t offset, std::span<const uint8_t> bytes) = 0;
    // Replaces whatever partition table the disk had with `layout`: 0, or
    // the errno value.
    [[nodiscard]] virtual int WriteLayout(const DiskLayout& layout) = 0;
    // Writes out what is buffered and has the system read the partition
    // table again; nothing the caller could act on when that fails.
    virtual void RefreshProperties() = 0;
};

// Keeps the desktop's automounter away from a disk's volumes while it lives.
class AutomountSuppression {
public:
    virtual ~AutomountSuppression() = default;
};

class BlockDevices {
public:
    virtual ~BlockDevices() = default;

    // The disk's whole block device, open for writing. Null with the errno
    // value in `error` when it cannot be opened.
    [[nodiscard]] virtual std::unique_ptr<BlockDisk> OpenDisk(const DeviceNode& disk, int& error) = 0;

    // The device path of the disk's partition `number` once the system
    // shows it, waiting at most `timeoutMs`; empty when it did not appear.
    [[nodiscard]] virtual std::string WaitForPartition(const DeviceNode& disk, unsigned number, unsigned timeoutMs) = 0;

    // Quick-formats the partition as NTFS with the label (default cluster
    // size, no compression). False with the reason in `error`.
    [[nodiscard]] virtual bool FormatNtfs(const std::string& partition, const std::string& label,
                                          std::string& error) = 0;

    // Keeps the automounter off the disk's volumes until the result goes
    // (also when the format fails); a program killed meanwhile leaves
    // something that RemoveLeftoverSuppressions clears at the next start.
    [[nodiscard]] virtual std::unique_ptr<AutomountSuppression> SuppressAutomount(const DeviceNode& disk) = 0;
    virtual void RemoveLeftoverSuppressions() = 0;
};

} // namespace platform
