// The block-level pieces of re-initialising a disk: the three areas that are
// zeroed (the start, around 129 MiB where the data partition of the GPT
// layout starts, and the end, where the backup GPT lives), and the MBR and
// GPT layouts the updater writes.
#pragma once

#include "platform/BlockDevices.h"

#include <cstdint>

// The size of every zeroing write.
inline constexpr uint64_t kWipeChunkBytes = 0x10000;
// Where the MBR layout's only partition starts, and the GPT layout's data partition.
inline constexpr uint64_t kMbrPartitionStart = 0x100000;
inline constexpr uint64_t kGptReservedLength = 0x8000000;
inline constexpr uint64_t kGptDataPartitionStart = 0x8100000;
// Disks above this size (2 TiB) take GPT or a larger block size.
inline constexpr uint64_t kLargeDiskBytes = 0x20000000000;

// Zeroes the three areas in 64 KiB writes: the first 10 MiB, 0x76F0000 to
// 0x8B00000, and the last 10 MiB and 64 KiB of a disk of `totalBytes`. A
// failed write ends its area and fails the wipe, but the next area is still
// written. True when every write succeeded; the system then re-reads the
// disk.
[[nodiscard]] bool WipeDiskAreas(platform::BlockDisk& disk, uint64_t totalBytes);

// One NTFS partition from 1 MiB to the end of the disk.
platform::DiskLayout MbrLayout(uint64_t totalBytes, uint32_t blockSize);
// The 128 MiB reserved partition right after the partition array, and the
// data partition from 129 MiB to the start of the backup GPT.
platform::DiskLayout GptLayout(uint64_t totalBytes, uint32_t blockSize);
