/*
 * Guest-side helpers that talk to the Linux kernel directly. Sysfs attributes are read and written
 * through raw file descriptors, and /proc/cmdline tells whether the tests run inside the test
 * machine. Disks are found through LinuxDeviceTree, and their /dev names through the
 * /sys/dev/block links. MountNewPartition chains the rest in order: it finds the disk, reads its
 * size from sysfs, writes an MBR, waits with WaitUntil for the partition node, runs mke2fs through
 * RunShell and mounts. RecordingDisk wraps any ScsiDisk and appends each CDB with its result.
 */
#include "VmSupport.h"

#include "platform/linux/LinuxDeviceTree.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vm {

bool InTestMachine()
{
    std::ifstream in("/proc/cmdline");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The marker may sit anywhere on the command line; an unreadable /proc/cmdline gives empty
    // text and so false.
    return text.find("qv.disks=") != std::string::npos;
}

std::string ReadSysfs(const std::string& path)
{
    // Not through a stream: reading the attribute of a device that is just
    // leaving fails with ENODEV, which a stream turns into an exception.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // A read error after some data was already gathered still yields empty text, so callers never
    // see a partial attribute.
    if (n < 0)
        return {};
    // Only newlines are stripped; trailing spaces survive, which is why SysfsOf in the SCSI tests
    // trims those itself.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool WriteSysfs(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, text.data(), text.size());
    // errno is saved before close, which could overwrite it.
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        // A short write reports no error of its own, so EIO stands in; a failed write keeps its
        // errno.
        errno = written < 0 ? error : EIO;
        return false;
    }
    return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so it runs at least once even with a zero
    // limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int RunShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    // Anything but a normal exit, such as death by a signal, becomes -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<platform::DeviceNode> PresentDisk(const std::string& instanceId)
{
    platform::LinuxDeviceTree tree;
    // The first node with a matching instance id is moved out of the temporary list.
    for (platform::DeviceNode& node : tree.PresentDisks()) {
        if (node.instanceId == instanceId)
            return std::move(node);
    }
    return std::nullopt;
}

std::string BlockDeviceNode(const std::string& majorMinor)
{
    std::error_code error;
    // For example, /sys/dev/block/8:16 links to a path ending in sdb, which gives "/dev/sdb"; a
    // missing link gives an empty string.
    const std::filesystem::path target = std::filesystem::read_symlink("/sys/dev/block/" + majorMinor, error);
    return error ? std::string() : "/dev/" + target.filename().string();
}

std::string SenseText(const platform::ScsiResult& result)
{
    // Sixteen bytes hold the eight characters of "KK/AA/QQ" plus the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", result.senseInfo.senseKey, result.senseInfo.asc,
                  result.senseInfo.ascq);
    return text;
}

std::vector<uint8_t> Cdb(std::initializer_list<uint8_t> bytes)
{
    return std::vector<uint8_t>(bytes);
}

platform::ScsiResult RecordingDisk::Send(const platform::ScsiRequest& request)
{
    platform::ScsiResult result = m_disk.Send(request);
    // The CDB is copied and stored only after Send returns, so each entry pairs a command with its
    // own result.
    m_sent.push_back({std::vector<uint8_t>(request.cdb.begin(), request.cdb.end()), result});
    return result;
}

// One primary Linux partition from 1 MiB to the end of the disk.
bool WritePartitionTable(const std::string& device, uint64_t sectors)
{
    std::array<uint8_t, 512> mbr{};
    uint8_t* entry = mbr.data() + 446;
    const uint32_t first = 2048;
    // For example, a 64 MiB disk has 131072 sectors, so the partition starts at sector 2048 and
    // covers 129024 sectors.
    const auto count = static_cast<uint32_t>(sectors - first);
    entry[4] = 0x83;
    // The entry's start (offset 8) and length (offset 12) are 32-bit little-endian fields, written
    // byte by byte.
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = static_cast<uint8_t>(first >> (8 * i));
        entry[12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The calls short-circuit in order: the sector is written, fsync flushes it, and only then
    // does BLKRRPART make the kernel reread the table. The descriptor is closed either way.
    const bool ok = ::pwrite(fd, mbr.data(), mbr.size(), 0) == static_cast<ssize_t>(mbr.size()) && ::fsync(fd) == 0 &&
                    ::ioctl(fd, BLKRRPART) == 0;
    ::close(fd);
    return ok;
}

std::string MountNewPartition(const std::string& diskId, const std::string& mountPoint)
{
    const auto disk = PresentDisk(diskId);
    if (!disk || disk->blockDevices.empty())
        return "the disk " + diskId + " is not there";
    const std::string device = BlockDeviceNode(disk->blockDevices.at(0));
    const uint64_t sectors = std::stoull(ReadSysfs("/sys/block/" + device.substr(5) + "/size"));
    if (!WritePartitionTable(device, sectors))
        return "the partition table could not be written, errno " + std::to_string(errno);
    const std::string partition = device + "1";
    // The partition node shows up only after the kernel has reread the table, so this polls for up
    // to ten seconds.
    if (!WaitUntil([&] { return std::filesystem::exists(partition); }, std::chrono::seconds(10)))
        return partition + " did not show";
    if (RunShell("mke2fs -q '" + partition + "' >/dev/null") != 0)
        return "mke2fs failed on " + partition;
    std::filesystem::create_directories(mountPoint);
    if (::mount(partition.c_str(), mountPoint.c_str(), "ext2", 0, nullptr) != 0)
        return "mount failed, errno " + std::to_string(errno);
    return {};
}

} // namespace vm
