// CorvidDrive: re-initialising the disk after an erase.
#include "drives/CorvidDrive.h"

#include "drives/DiskAreas.h"
#include "drives/LockAndDismountVolumes.h"
#include "drives/ScsiCommands.h"
#include "drives/ScsiWire.h"
#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"
#include "platform/MachineInfo.h"

#include <algorithm>

namespace {

// Tries at the table and the format, all inside one automount suppression; the only pauses are
// those inside WriteLayoutAndFormat.
constexpr int kLayoutAttempts = 3;
// Exactly 2^32 blocks of 512 bytes is 0x20000000000 bytes, equal to kLargeDiskBytes, which `total
// >` alone would not count as large.
constexpr uint64_t kBlocksOf32Bits = 0x100000000;
// Largest block count sent in one UNMAP; 0xC0000000 blocks go out as 0x80000000 and then
// 0x40000000.
constexpr uint64_t kMaxUnmapBlocks = 0x80000000;
constexpr uint32_t kLargeBlockSize = 4096;
// After the partition table is written the system needs a moment before it
// shows the new partition.
constexpr unsigned kAfterLayoutMs = 1000;
// The new partition's node must show within this time.
constexpr unsigned kPartitionNodeWaitMs = 30000;
// Pause after a failed format before the next try at the layout.
constexpr unsigned kAfterFailedFormatMs = 5000;
// How long the parent device stays disabled before it is enabled again.
constexpr unsigned kDeviceRestartPauseMs = 3000;
// The longest volume label the formatter is handed.
constexpr size_t kMaxLabelLength = 259;

void LogReinit(const char* operation, const std::string& text)
{
    WriteLogIfOpen(FormatText("*** SW_ERROR *** CorvidDrive::%s - %s", operation, text.c_str()));
}

} // namespace

// Looked up on every call; nullopt once the node has left the tree.
std::optional<platform::DeviceNode> CorvidDrive::Node() const
{
    return m_backend.Devices().FindNode(m_devNode);
}

void CorvidDrive::RefreshDiskProperties()
{
    const std::optional<platform::DeviceNode> node = Node();
    if (!node)
        return;
    int error = 0;
    if (const std::unique_ptr<platform::BlockDisk> disk = m_backend.Blocks().OpenDisk(*node, error))
        disk->RefreshProperties();
}

EraseResult CorvidDrive::PartitionAndFormat(const std::string& volumeLabel, bool unmap)
{
    return PartitionAndFormat(volumeLabel, unmap, platform::GetOsFamily());
}

// Dismounts, reads the capacity, may change the block size, zeroes or trims the medium, then lays
// out and formats with up to three tries. Page 0x21's flag is cleared once the SCSI and block
// handles are open, whatever the layout result. ReadCapacity's exception is not caught here.
EraseResult CorvidDrive::PartitionAndFormat(const std::string& volumeLabel, bool unmap, int osFamily)
{
    if (!LockAndDismountVolumes(m_backend.Volumes(), GetVolumeLetters()))
        return EraseResult::DismountError;

    uint64_t blocks = 0;
    uint32_t blockSize = 0;
    ReadCapacity(blocks, blockSize);
    uint64_t total = blocks * blockSize;

    bool gpt = false;
    bool changeBlockSize = false;
    // Families 0 and 1 keep MBR and move a large 512-byte disk to 4096-byte blocks: 3 TiB of
    // 512-byte blocks becomes 0xC0000000 blocks of 4096, which fit MBR. Family 2 uses GPT and
    // changes only exactly 2^32 blocks of 512 bytes. Other families get neither.
    if (total > kLargeDiskBytes || blocks == kBlocksOf32Bits) {
        if (osFamily == 0 || osFamily == 1) {
            changeBlockSize = blockSize == 512;
        } else if (osFamily == 2) {
            gpt = true;
            changeBlockSize = blockSize == 512 && blocks == kBlocksOf32Bits;
        }
    }
    if (changeBlockSize) {
        if (const EraseResult changed = ChangeBlockSize(kLargeBlockSize); changed != EraseResult::Ok)
            return changed;
    }

    const std::optional<platform::DeviceNode> node = Node();
    int error = 0;
    // Both handles stay open together: the SCSI one for trimming and page 0x21, the block one for
    // the wipe and the layout. A missing node logs error 0.
    std::unique_ptr<platform::ScsiDisk> scsiDisk = node ? Open(error) : nullptr;
    std::unique_ptr<platform::BlockDisk> blockDisk = scsiDisk ? m_backend.Blocks().OpenDisk(*node, error) : nullptr;
    if (!blockDisk) {
        LogReinit("PartitionAndFormat", FormatText("the disk cannot be opened: error %d", error));
        return EraseResult::FormatError;
    }

    if (!changeBlockSize) {
        if (!WipeDiskAreas(*blockDisk, total)) {
            LogReinit("PartitionAndFormat", "zeroing the start, middle and end areas failed");
            return EraseResult::FormatError;
        }
    } else {
        // The low-level format has cleared the disk already.
        ReadCapacity(blocks, blockSize);
        total = blocks * blockSize;
    }

    // Trimming comes after the zeroing and before the new layout is written.
    if (unmap)
        UnmapWholeMedium(*scsiDisk, blocks);

    // MBR only when the block count fits in 32 bits and GPT was not chosen by the OS family.
    const bool mbr = blocks <= 0xFFFFFFFF && !gpt;
    EraseResult result = EraseResult::FormatError;
    {
        // The desktop must not mount the volume while it is being made.
        const std::unique_ptr<platform::AutomountSuppression> quiet = m_backend.Blocks().SuppressAutomount(*node);
        // Stops at the first success; three failures leave FormatError.
        for (int attempt = 0; attempt < kLayoutAttempts; ++attempt) {
            if (WriteLayoutAndFormat(*blockDisk, *node, mbr, total, blockSize, volumeLabel) == 0) {
                result = EraseResult::Ok;
                break;
            }
        }
    }
    ClearPage21Flag(*scsiDisk);
    return result;
}

// Trims only when the supported-page list names block provisioning and that page reports anchored
// UNMAP; a failed inquiry or parse skips the trim without a log entry.
void CorvidDrive::UnmapWholeMedium(platform::ScsiDisk& disk, uint64_t blockCount)
{
    ScsiCommands commands(disk, m_backend.Time());
    std::vector<uint8_t> reply;
    if (!commands.InquiryVpd(scsi::kPageSupportedVpd, 64, reply).Ok())
        return;
    const std::optional<std::vector<uint8_t>> pages = scsi::ParseSupportedVpdPages(reply);
    if (!pages || std::find(pages->begin(), pages->end(), scsi::kPageBlockProvisioning) == pages->end())
        return;
    if (!commands.InquiryVpd(scsi::kPageBlockProvisioning, 8, reply).Ok())
        return;
    const std::optional<bool> anchored = scsi::ParseSupportsAnchoredUnmap(reply);
    if (!anchored || !*anchored)
        return;
    // Trimming is a favour to the drive: what it refuses stays as it is.
    for (uint64_t first = 0; first < blockCount;) {
        const auto count = static_cast<uint32_t>(std::min(blockCount - first, kMaxUnmapBlocks));
        (void)commands.Unmap(first, count);
        first += count;
    }
}

// Writes the page only when the flag is set; a failed read or write is ignored.
void CorvidDrive::ClearPage21Flag(platform::ScsiDisk& disk)
{
    ScsiCommands commands(disk, m_backend.Time());
    scsi::ModePage21 page{};
    if (!commands.ReadModePage21(page).Ok() || (page[5] & 0x01) == 0)
        return;
    page[0] = static_cast<uint8_t>(page[0] & 0x7F);
    page[5] = static_cast<uint8_t>(page[5] & 0xFE);
    (void)commands.WriteModePage21(page);
}

// Writes the table, waits for the data partition's node and formats it as NTFS; the system
// re-reads the disk after each outcome, and a failure is logged with its cause.
int CorvidDrive::WriteLayoutAndFormat(platform::BlockDisk& disk, const platform::DeviceNode& node, bool mbr,
                                      uint64_t totalBytes, uint32_t blockSize, const std::string& label)
{
    const platform::DiskLayout layout = mbr ? MbrLayout(totalBytes, blockSize) : GptLayout(totalBytes, blockSize);
    const int layoutError = disk.WriteLayout(layout);
    // The pause comes before the error check, so a failed write is also followed by it.
    m_backend.Time().SleepMs(kAfterLayoutMs);
    if (layoutError != 0) {
        LogReinit("WriteLayoutAndFormat",
                  FormatText("writing the %s partition table failed: error %d", mbr ? "MBR" : "GPT", layoutError));
        disk.RefreshProperties();
        return -1;
    }
    disk.RefreshProperties();

    // The data partition is the only one of the MBR layout, the second of the GPT one.
    const unsigned number = static_cast<unsigned>(layout.partitions.size());
    const std::string partition = m_backend.Blocks().WaitForPartition(node, number, kPartitionNodeWaitMs);
    if (partition.empty()) {
        LogReinit("WriteLayoutAndFormat",
                  FormatText("partition %u did not show within %u ms", number, kPartitionNodeWaitMs));
        return -1;
    }

    std::string error;
    int result = 0;
    // The label is cut to kMaxLabelLength characters; shorter labels pass unchanged.
    if (!m_backend.Blocks().FormatNtfs(partition, label.substr(0, kMaxLabelLength), error)) {
        LogReinit("WriteLayoutAndFormat", FormatText("formatting %s failed: %s", partition.c_str(), error.c_str()));
        result = -1;
        m_backend.Time().SleepMs(kAfterFailedFormatMs);
    }
    disk.RefreshProperties();
    return result;
}

// Changes the block size through MODE SELECT, checks it by a second MODE SENSE, zeroes the areas
// for the new geometry and issues FORMAT UNIT. The size is verified by READ CAPACITY after the
// handles close, then the parent device is restarted.
EraseResult CorvidDrive::ChangeBlockSize(uint32_t blockSize)
{
    {
        int error = 0;
        const std::unique_ptr<platform::ScsiDisk> disk = Open(error);
        if (!disk)
            return EraseResult::ChangeBlocksizeError;
        ScsiCommands commands(*disk, m_backend.Time());
        std::vector<uint8_t> reply;
        (void)commands.ModeSense10(scsi::kModePageAll, scsi::kPageControlCurrent, scsi::kAllPagesLength, reply);
        const std::optional<scsi::ModeBlockDescriptor> before = scsi::ParseModeBlockDescriptor(reply);
        // A zero-length block descriptor means the drive has no block size to change.
        if (!before || before->descriptorLength == 0)
            return EraseResult::FirmwareSupportError;

        (void)commands.ModeSelect10(scsi::BlockSizeParameterList(blockSize));
        (void)commands.ModeSense10(scsi::kModePageAll, scsi::kPageControlCurrent, scsi::kAllPagesLength, reply);
        const std::optional<scsi::ModeBlockDescriptor> after = scsi::ParseModeBlockDescriptor(reply);
        if (!after || after->blockLength != blockSize)
            return EraseResult::ChangeBlocksizeError;

        uint64_t blocks = 0;
        uint32_t size = 0;
        ReadCapacity(blocks, size);
        const std::optional<platform::DeviceNode> node = Node();
        int blockError = 0;
        const std::unique_ptr<platform::BlockDisk> blockDisk =
            node ? m_backend.Blocks().OpenDisk(*node, blockError) : nullptr;
        if (!blockDisk || !WipeDiskAreas(*blockDisk, blocks * size))
            return EraseResult::ChangeBlocksizeError;
        (void)commands.FormatUnit();
    }

    // Read after the inner scope has closed both handles.
    uint64_t blocks = 0;
    uint32_t size = 0;
    ReadCapacity(blocks, size);
    if (size != blockSize)
        return EraseResult::ChangeBlocksizeError;

    // The system learns the new geometry when the drive comes back.
    if (const std::optional<platform::DeviceNode> node = Node()) {
        // Both enable calls ignore failures, and a missing node or parent still returns Ok.
        if (const std::optional<platform::DeviceNode> parent = m_backend.Devices().FindParent(*node)) {
            platform::DeviceTree& tree = m_backend.Devices();
            (void)tree.SetDeviceEnabled(parent->instanceId, false);
            m_backend.Time().SleepMs(kDeviceRestartPauseMs);
            (void)tree.SetDeviceEnabled(parent->instanceId, true);
        }
    }
    return EraseResult::Ok;
}
