// Re-initialising a disk for real: the simulated drive answers the SCSI
// commands (capacity, VPD pages, mode pages), while the block device is a
// loop device over a sparse image that the Linux code writes with libfdisk
// and mkntfs. The result is checked with tools of their own: sfdisk's dump
// of the image, blkid and ntfslabel on the partition. The kernel does not
// scan loop devices for partitions on these machines, so the test stands in
// for that scan: a second loop device over the partition's range.
#include "DriveSimSupport.h"
#include "drives/CorvidDrive.h"
#include "platform/Process.h"
#include "platform/linux/LinuxBlockDevices.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <regex>

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 0x100000;

std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr)
{
    platform::RunResult run;
    platform::ProcessOptions options;
    options.captureOutput = true;
    options.discardErrors = true;
    const bool ran = platform::RunProgram(argv, std::chrono::minutes(5), run, options);
    if (status != nullptr)
        *status = ran && run.status.exited ? run.status.code : -1;
    return run.output;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A loop device attached for the test's life.
class Loop {
public:
    Loop(const fs::path& image, uint64_t offset = 0, uint64_t size = 0)
    {
        std::vector<std::string> argv = {"losetup", "-f", "--show"};
        if (offset != 0 || size != 0) {
            argv.push_back("--offset=" + std::to_string(offset));
            argv.push_back("--sizelimit=" + std::to_string(size));
        }
        argv.push_back(image.string());
        device = Trimmed(RunTool(argv));
    }
    ~Loop()
    {
        if (!device.empty())
            (void)RunTool({"losetup", "-d", device});
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // "major:minor", as the device tree names block devices.
    std::string Numbers() const
    {
        struct stat st {};
        if (::stat(device.c_str(), &st) != 0)
            return {};
        return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    }

    std::string device;
};

// The simulated tree, with the disk's block device being the loop device.
class LoopDiskTree : public platform::DeviceTree {
public:
    LoopDiskTree(platform::DeviceTree& sim, std::string numbers) : m_sim(sim), m_numbers(std::move(numbers)) {}
    bool EnumerateDevices(std::vector<platform::DeviceNode>& devices) override
    {
        const bool ok = m_sim.EnumerateDevices(devices);
        for (auto& node : devices)
            Mark(node);
        return ok;
    }
    std::vector<platform::DeviceNode> PresentDisks() override
    {
        std::vector<platform::DeviceNode> disks = m_sim.PresentDisks();
        for (auto& node : disks)
            Mark(node);
        return disks;
    }
    std::optional<platform::DeviceNode> FindNode(const std::string& handle) override
    {
        std::optional<platform::DeviceNode> node = m_sim.FindNode(handle);
        if (node)
            Mark(*node);
        return node;
    }
    bool SetDeviceEnabled(const std::string& id, bool enabled) override { return m_sim.SetDeviceEnabled(id, enabled); }

private:
    void Mark(platform::DeviceNode& node) const
    {
        if (node.IsDisk())
            node.blockDevices = {m_numbers};
    }
    platform::DeviceTree& m_sim;
    std::string m_numbers;
};

// The Linux block devices, with the partition scan done by the test: the
// partition's range read back from the table with sfdisk, a loop device over it.
class LoopBlockDevices : public platform::LinuxBlockDevices {
public:
    LoopBlockDevices(platform::Clock& clock, platform::LinuxBlockDevicesSetup setup, fs::path image)
        : LinuxBlockDevices(clock, std::move(setup)), m_image(std::move(image))
    {
    }
    std::string WaitForPartition(const platform::DeviceNode& disk, unsigned number, unsigned timeoutMs) override
    {
        // Where the kernel does scan, its own node serves.
        if (std::string node = LinuxBlockDevices::WaitForPartition(disk, number, 0); !node.empty())
            return node;
        const std::string dump = RunTool({"sfdisk", "--dump", m_image.string()});
        const std::regex line("[^0-9]" + std::to_string(number) + " : start= *([0-9]+), size= *([0-9]+)");
        std::smatch m;
        if (!std::regex_search(dump, m, line))
            return LinuxBlockDevices::WaitForPartition(disk, number, timeoutMs);
        partitions.push_back(std::make_unique<Loop>(m_image, std::stoull(m[1]) * 512, std::stoull(m[2]) * 512));
        return partitions.back()->device;
    }

    std::vector<std::unique_ptr<Loop>> partitions;

private:
    fs::path m_image;
};

class LoopBackend : public platform::PlatformBackend {
public:
    LoopBackend(platform::SimBackend& sim, const Loop& disk, platform::LinuxBlockDevicesSetup setup, fs::path image)
        : m_sim(sim), m_tree(sim.Devices(), disk.Numbers()), blocks(sim.Time(), std::move(setup), std::move(image))
    {
    }
    platform::DeviceTree& Devices() override { return m_tree; }
    platform::VolumeManager& Volumes() override { return m_sim.Volumes(); }
    platform::ScsiTransport& Transport() override { return m_sim.Transport(); }
    platform::BlockDevices& Blocks() override { return blocks; }
    platform::Clock& Time() override { return m_sim.Time(); }
    platform::ServiceManager& Services() override { return m_sim.Services(); }
    platform::PowerManager& Power() override { return m_sim.Power(); }

private:
    platform::SimBackend& m_sim;
    LoopDiskTree m_tree;

public:
    LoopBlockDevices blocks;
};

class PartitionAndFormatLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop devices need root";
        if (!fs::exists("/dev/loop-control"))
            GTEST_SKIP() << "this machine has no loop devices (/dev/loop-control missing)";
        for (const char* tool : {"losetup", "sfdisk", "blkid", "mkntfs", "ntfslabel"}) {
            int status = 0;
            (void)RunTool({"sh", "-c", std::string("command -v ") + tool}, &status);
            if (status != 0)
                GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
        }
        fs::create_directories(dir / "rules");
        // udevadm stands for a udev that is not running here: it notes each
        // call and the rules in force at that moment.
        WriteFile(dir / "udevadm", "#!/bin/sh\necho \"$*: $(ls '" + (dir / "rules").string() +
                                       "' | tr '\\n' ' ')\" >> '" + (dir / "udevadm.log").string() + "'\n");
        fs::permissions(dir / "udevadm", fs::perms::owner_all);
    }

    // A sparse image of `blocks` 512-byte blocks with a pattern in the
    // three areas, a loop device on it, the drive and the backend.
    bool Prepare(uint64_t blocks)
    {
        image = dir / "disk.img";
        {
            const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(blocks * 512)) != 0)
                return false;
            const std::vector<uint8_t> pattern(4096, 0xA5);
            const uint64_t total = blocks * 512;
            for (const uint64_t at : {uint64_t{0x5000}, uint64_t{0x8000000}, total - 0x20000})
                if (::pwrite(fd, pattern.data(), pattern.size(), static_cast<off_t>(at)) != 4096)
                    return false;
            ::close(fd);
        }
        disk = std::make_unique<Loop>(image);
        if (disk->device.empty())
            return false;
        sim = ParseScenario("device d vid=F1A0 pid=2001 serial=S1\ndisk x device=d lock=nolock blocks=" +
                            std::to_string(blocks) + "\n");
        platform::LinuxBlockDevicesSetup setup;
        setup.rulesFolder = dir / "rules";
        setup.udevadm = (dir / "udevadm").string();
        backend = std::make_unique<LoopBackend>(*sim, *disk, setup, image);
        const std::vector<platform::DeviceNode> disks = backend->Devices().PresentDisks();
        if (disks.size() != 1)
            return false;
        drive = std::make_unique<CorvidDrive>(*backend, disks[0].instanceId, disks[0].devicePath, disks[0].handle);
        return true;
    }

    bool ZeroAt(uint64_t at) const
    {
        const int fd = ::open(image.c_str(), O_RDONLY);
        std::vector<uint8_t> bytes(4096, 0xFF);
        const bool read = fd >= 0 && ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == 4096;
        if (fd >= 0)
            ::close(fd);
        return read && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    }

    ScopedLog log;
    TempDir dir;
    fs::path image;
    std::unique_ptr<Loop> disk;
    std::unique_ptr<platform::SimBackend> sim;
    std::unique_ptr<LoopBackend> backend;
    std::unique_ptr<CorvidDrive> drive;
};

TEST_F(PartitionAndFormatLoop, ThreeGigabytesGetAnMbrWithOneNtfsVolume)
{
    const uint64_t blocks = 3 * 1024 * 2048; // 3 GiB
    ASSERT_TRUE(Prepare(blocks));
    ASSERT_EQ(drive->PartitionAndFormat("QV Travelkin", false), EraseResult::Ok) << log.Contents();

    const std::string dump = RunTool({"sfdisk", "--dump", image.string()});
    EXPECT_TRUE(std::regex_search(dump, std::regex("label: dos"))) << dump;
    EXPECT_TRUE(std::regex_search(dump, std::regex("label-id: 0x00000000"))) << dump;
    EXPECT_TRUE(std::regex_search(
        dump, std::regex("[^0-9]1 : start= *2048, size= *" + std::to_string(blocks - 2048) + ", type=7\n")))
        << dump;
    EXPECT_FALSE(std::regex_search(dump, std::regex("[^0-9]2 :"))) << dump;

    ASSERT_EQ(backend->blocks.partitions.size(), 1u);
    const std::string partition = backend->blocks.partitions[0]->device;
    const std::string probe = RunTool({"blkid", "-p", partition});
    EXPECT_TRUE(std::regex_search(probe, std::regex("LABEL=\"QV Travelkin\""))) << probe;
    EXPECT_TRUE(std::regex_search(probe, std::regex("TYPE=\"ntfs\""))) << probe;
    EXPECT_EQ(Trimmed(RunTool({"ntfslabel", partition})), "QV Travelkin");

    // The pattern in the gap before the partition and near the end is gone.
    EXPECT_TRUE(ZeroAt(0x5000));
    EXPECT_TRUE(ZeroAt(blocks * 512 - 0x20000));
    // The rule kept udisks off the disk while the table and volume were
    // made, and is gone now.
    const std::string udev = ReadFile(dir / "udevadm.log");
    EXPECT_TRUE(std::regex_search(udev, std::regex("trigger --action=change --subsystem-match=block "
                                                   "--parent-match=/sys/devices/virtual/block/loop[0-9]+: "
                                                   "61-qv-fwupdater-quiet-loop[0-9]+\\.rules")))
        << udev;
    EXPECT_TRUE(fs::is_empty(dir / "rules"));
}

TEST_F(PartitionAndFormatLoop, ThreeTerabytesGetTheGptLayout)
{
    const uint64_t blocks = 3ull * 1024 * 1024 * 1024 * 2; // 3 TiB
    ASSERT_TRUE(Prepare(blocks));
    ASSERT_EQ(drive->PartitionAndFormat("QV Deskhold", false), EraseResult::Ok) << log.Contents();

    const std::string dump = RunTool({"sfdisk", "--dump", image.string()});
    EXPECT_TRUE(std::regex_search(dump, std::regex("label: gpt"))) << dump;
    EXPECT_TRUE(std::regex_search(dump, std::regex("label-id: 00000000-0000-0000-0000-000000000000"))) << dump;
    EXPECT_TRUE(std::regex_search(dump, std::regex("first-lba: 34\n"))) << dump;
    EXPECT_TRUE(std::regex_search(
        dump, std::regex("[^0-9]1 : start= *34, size= *262144, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE, "
                         "uuid=[0-9A-F-]+, name=\"Microsoft reserved partition\"")))
        << dump;
    const uint64_t dataBlocks = blocks - 32 - 264192 - 1; // to the backup array
    EXPECT_TRUE(std::regex_search(dump, std::regex("[^0-9]2 : start= *264192, size= *" + std::to_string(dataBlocks) +
                                                   ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
                                                   "uuid=[0-9A-F-]+, name=\"Basic data partition\"")))
        << dump;

    ASSERT_EQ(backend->blocks.partitions.size(), 1u);
    const std::string partition = backend->blocks.partitions[0]->device;
    EXPECT_EQ(Trimmed(RunTool({"ntfslabel", partition})), "QV Deskhold");
    const std::string probe = RunTool({"blkid", "-p", partition});
    EXPECT_TRUE(std::regex_search(probe, std::regex("TYPE=\"ntfs\""))) << probe;
    // The reserved partition was zeroed, and so was the area before the backup GPT.
    EXPECT_TRUE(ZeroAt(0x8000000));
    EXPECT_TRUE(ZeroAt(blocks * 512 - 0x20000));
    EXPECT_TRUE(fs::is_empty(dir / "rules"));
}

TEST_F(PartitionAndFormatLoop, FailedFormatStillTakesTheRuleAway)
{
    ASSERT_TRUE(Prepare(3 * 1024 * 2048));
    platform::LinuxBlockDevicesSetup setup;
    setup.rulesFolder = dir / "rules";
    setup.udevadm = (dir / "udevadm").string();
    setup.mkntfs = "false";
    backend = std::make_unique<LoopBackend>(*sim, *disk, setup, image);
    const std::vector<platform::DeviceNode> disks = backend->Devices().PresentDisks();
    ASSERT_EQ(disks.size(), 1u);
    drive = std::make_unique<CorvidDrive>(*backend, disks[0].instanceId, disks[0].devicePath, disks[0].handle);

    EXPECT_EQ(drive->PartitionAndFormat("QV Travelkin", false), EraseResult::FormatError);
    EXPECT_TRUE(log.Contains("formatting")) << log.Contents();
    EXPECT_TRUE(fs::is_empty(dir / "rules"));
    // Three attempts, each with its own table and its own rule.
    const std::string udev = ReadFile(dir / "udevadm.log");
    EXPECT_TRUE(std::regex_search(udev, std::regex("quiet-loop[0-9]+\\.rules"))) << udev;
}

} // namespace
