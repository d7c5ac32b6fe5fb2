/*
 * Maps block-device operations on simulated disks onto the state of the SimScsiDrive behind each
 * one. A DeviceNode is tied to its drive through its "sim-name" property. OpenDisk hands out a
 * SimBlockDisk that changes the drive's medium under Modify, while WaitForPartition and FormatNtfs
 * find partitions through a "-part<N>" suffix on the disk's device path. Removal, an unopenable
 * device, queued failures and a bad byte on the medium become errno values or error text.
 * Automount suppression only counts: each suppression object holds the active count up while it
 * lives.
 */
#include "platform/sim/SimBlockDevices.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Partition nodes of a simulated disk: "<disk's device path>-part<N>".
constexpr const char* kPartitionSuffix = "-part";

// Shares ownership of the drive and reads its state afresh on each call, so a removal after
// opening shows up as ENODEV on the next write.
class SimBlockDisk : public BlockDisk {
public:
    explicit SimBlockDisk(std::shared_ptr<SimScsiDrive> drive) : m_drive(std::move(drive)) {}

    uint64_t SizeBytes() override
    {
        const SimDriveState state = m_drive->State();
        // 1000 blocks of 512 bytes give 512000.
        return state.blockCount * state.blockSize;
    }

    int WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override
    {
        int error = 0;
        m_drive->Modify([&](SimDriveState& state) {
            const uint64_t size = state.blockCount * state.blockSize;
            const uint64_t end = offset + bytes.size();
            if (state.removed) {
                error = ENODEV;
                return;
            }
            // The write must lie wholly inside the medium and must not cover the bad byte. With
            // badByte 4096, 512 bytes at 3584 end at 4096 and pass, while 512 bytes at 3600 cover
            // 4096 and fail with EIO.
            if (offset > size || end > size ||
                (state.medium.badByte && *state.medium.badByte >= offset && *state.medium.badByte < end)) {
                error = EIO;
                return;
            }
            // All zeros when the first byte is and every byte equals the one
            // before it (memcmp is fast even in the sanitizer builds).
            const bool zeros =
                bytes.empty() || (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
            // Only zeros are written here; anything else would be the
            // caller's own data, which the model does not keep.
            if (zeros)
                state.medium.MarkZeroed(offset, end);
        });
        return error;
    }

    int WriteLayout(const DiskLayout& layout) override
    {
        int error = 0;
        m_drive->Modify([&](SimDriveState& state) {
            SimMedium& medium = state.medium;
            if (state.removed) {
                error = ENODEV;
                return;
            }
            // Every attempt on a present drive counts, failed ones included; layoutFailures makes
            // that many attempts in a row fail with EIO before one succeeds.
            ++medium.layoutWrites;
            if (medium.layoutFailures > 0) {
                --medium.layoutFailures;
                error = EIO;
                return;
            }
            // A new layout clears the file system, label and volume partition, so a format must
            // follow before there is a volume again.
            medium.layout = layout;
            medium.fileSystem.clear();
            medium.label.clear();
            medium.partitionOfVolume = 0;
        });
        return error;
    }

    void RefreshProperties() override
    {
        m_drive->Modify([](SimDriveState& state) { ++state.medium.refreshes; });
    }

private:
    std::shared_ptr<SimScsiDrive> m_drive;
};

// Raises the shared counter when made and lowers it when destroyed, so ActiveSuppressions counts
// the objects still alive; the counter must outlive every suppression.
class SimSuppression : public AutomountSuppression {
public:
    explicit SimSuppression(std::atomic<int>& active) : m_active(active) { ++m_active; }
    ~SimSuppression() override { --m_active; }
    SimSuppression(const SimSuppression&) = delete;
    SimSuppression& operator=(const SimSuppression&) = delete;

private:
    std::atomic<int>& m_active;
};

} // namespace

// A node without "sim-name", or whose name the tree does not have as a disk, gives null.
std::shared_ptr<SimScsiDrive> SimBlockDevices::DriveOf(const DeviceNode& disk) const
{
    const auto name = disk.properties.find("sim-name");
    if (name == disk.properties.end() || !m_tree.HasDisk(name->second))
        return nullptr;
    return m_tree.Drive(name->second);
}

std::unique_ptr<BlockDisk> SimBlockDevices::OpenDisk(const DeviceNode& disk, int& error)
{
    error = 0;
    std::shared_ptr<SimScsiDrive> drive = DriveOf(disk);
    if (!drive || drive->State().removed) {
        error = ENODEV;
        return nullptr;
    }
    if (drive->State().medium.blockDeviceUnopenable) {
        error = EBUSY;
        return nullptr;
    }
    return std::make_unique<SimBlockDisk>(std::move(drive));
}

// The partition shows at once, so the timeout is ignored; numbers count from 1, and partition 2 is
// "<device path>-part2".
std::string SimBlockDevices::WaitForPartition(const DeviceNode& disk, unsigned number, unsigned)
{
    const std::shared_ptr<SimScsiDrive> drive = DriveOf(disk);
    if (!drive)
        return {};
    const SimDriveState state = drive->State();
    if (state.removed || state.medium.partitionNeverShows || !state.medium.layout || number == 0 ||
        number > state.medium.layout->partitions.size())
        return {};
    return disk.devicePath + kPartitionSuffix + std::to_string(number);
}

bool SimBlockDevices::FormatNtfs(const std::string& partition, const std::string& label, std::string& error)
{
    // The last "-part" splits the name; what comes before it must equal some disk's DevicePathOf.
    const size_t suffix = partition.rfind(kPartitionSuffix);
    if (suffix == std::string::npos) {
        error = "not a partition of a simulated disk: " + partition;
        return false;
    }
    const std::string devicePath = partition.substr(0, suffix);
    // Skips the five characters of "-part".
    const unsigned number = static_cast<unsigned>(std::stoul(partition.substr(suffix + 5)));
    for (const std::string& name : m_tree.DiskNames()) {
        if (m_tree.DevicePathOf(name) != devicePath)
            continue;
        bool formatted = false;
        m_tree.Drive(name)->Modify([&](SimDriveState& state) {
            SimMedium& medium = state.medium;
            // formatRuns counts every run, including those that fail or find the disk gone.
            ++medium.formatRuns;
            if (state.removed) {
                error = "the disk is gone";
            } else if (medium.formatFailures > 0) {
                --medium.formatFailures;
                error = "the formatter failed";
            } else if (!medium.layout || number > medium.layout->partitions.size()) {
                error = "no such partition";
            } else {
                medium.fileSystem = "ntfs";
                medium.label = label;
                medium.partitionOfVolume = number;
                formatted = true;
            }
        });
        // Only the first disk with a matching device path is tried.
        return formatted;
    }
    error = "no simulated disk at " + devicePath;
    return false;
}

std::unique_ptr<AutomountSuppression> SimBlockDevices::SuppressAutomount(const DeviceNode&)
{
    // m_made counts every suppression ever made; m_active counts only those still alive.
    ++m_made;
    return std::make_unique<SimSuppression>(m_active);
}

} // namespace platform
