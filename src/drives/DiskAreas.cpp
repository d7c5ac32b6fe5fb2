#include "drives/DiskAreas.h"

#include <vector>

namespace {

struct Area {
    uint64_t first; // offset of the first write
    uint64_t last;  // offset of the last write
};

} // namespace

bool WipeDiskAreas(platform::BlockDisk& disk, uint64_t totalBytes)
{
    const std::vector<uint8_t> zeros(kWipeChunkBytes, 0);
    // A disk smaller than the end area has no valid offsets there; the
    // wrapped offsets fail as writes past the end.
    const Area areas[] = {
        {0, 0x9F0000},
        {0x76F0000, 0x8AF0000},
        {totalBytes - 0xA10000, totalBytes - 0x10000},
    };
    bool wiped = true;
    for (const Area& area : areas) {
        for (uint64_t offset = area.first; offset <= area.last; offset += kWipeChunkBytes) {
            if (disk.WriteAt(offset, zeros) != 0) {
                wiped = false;
                break;
            }
        }
    }
    if (wiped)
        disk.RefreshProperties();
    return wiped;
}

platform::DiskLayout MbrLayout(uint64_t totalBytes, uint32_t)
{
    platform::DiskLayout layout;
    layout.gpt = false;
    platform::PartitionEntry entry;
    entry.startBytes = kMbrPartitionStart;
    entry.lengthBytes = totalBytes - kMbrPartitionStart;
    entry.mbrType = platform::kMbrNtfsPartitionType;
    layout.partitions.push_back(entry);
    return layout;
}

platform::DiskLayout GptLayout(uint64_t totalBytes, uint32_t blockSize)
{
    platform::DiskLayout layout;
    layout.gpt = true;
    // The protective MBR and the header take a block each, the 128-entry
    // array 16 KiB; the backup array and header sit at the end.
    layout.firstUsableBytes = 2 * (static_cast<uint64_t>(blockSize) + 8192);
    layout.maxPartitions = 128;
    platform::PartitionEntry reserved;
    reserved.startBytes = layout.firstUsableBytes;
    reserved.lengthBytes = kGptReservedLength;
    reserved.typeGuid = platform::kGptReservedPartitionType;
    reserved.name = "Microsoft reserved partition";
    platform::PartitionEntry data;
    data.startBytes = kGptDataPartitionStart;
    data.lengthBytes = totalBytes - 16384 - kGptDataPartitionStart - blockSize;
    data.typeGuid = platform::kGptBasicDataPartitionType;
    data.name = "Basic data partition";
    layout.partitions = {reserved, data};
    return layout;
}
