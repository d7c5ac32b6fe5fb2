// The udisks rule that keeps the desktop from mounting a disk's volumes
// while the disk is formatted: written with the disk's kernel name, udev
// told to look again, and gone when the format ends, also when the program
// was killed meanwhile (the next start clears it). A sysfs stand-in in a
// temporary folder names the disk; udevadm is a script that notes its calls.
#include "platform/linux/LinuxBlockDevices.h"
#include "platform/sim/SimClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

class LinuxAutomount : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "sys/devices/usb1/block/sdq");
        WriteFile(dir / "sys/devices/usb1/block/sdq/uevent", "MAJOR=65\nMINOR=0\nDEVNAME=sdq\nDEVTYPE=disk\n");
        fs::create_directories(dir / "sys/dev/block");
        fs::create_directory_symlink(dir / "sys/devices/usb1/block/sdq", dir / "sys/dev/block/65:0");
        WriteFile(dir / "udevadm", "#!/bin/sh\necho \"$*\" >> '" + (dir / "udevadm.log").string() + "'\n");
        fs::permissions(dir / "udevadm", fs::perms::owner_all);
        setup.rulesFolder = dir / "rules";
        setup.udevadm = (dir / "udevadm").string();
        setup.sysDevBlock = dir / "sys/dev/block";
        disk.kind = platform::DeviceNodeKind::Disk;
        disk.blockDevices = {"65:0"};
    }

    fs::path Rule() const { return dir / "rules" / "61-qv-fwupdater-quiet-sdq.rules"; }
    std::string Calls() const { return fs::exists(dir / "udevadm.log") ? ReadFile(dir / "udevadm.log") : ""; }

    TempDir dir;
    platform::SimClock clock;
    platform::LinuxBlockDevicesSetup setup;
    platform::DeviceNode disk;
};

TEST_F(LinuxAutomount, RuleMarksTheDiskAndItsPartitionsWhileTheGuardLives)
{
    platform::LinuxBlockDevices blocks(clock, setup);
    {
        const auto quiet = blocks.SuppressAutomount(disk);
        ASSERT_TRUE(fs::exists(Rule()));
        EXPECT_NE(ReadFile(Rule()).find("SUBSYSTEM==\"block\", KERNELS==\"sdq\", ENV{UDISKS_IGNORE}=\"1\"\n"),
                  std::string::npos)
            << ReadFile(Rule());
        const std::string trigger = "trigger --action=change --subsystem-match=block --parent-match=" +
                                    fs::canonical(dir / "sys/dev/block/65:0").string() + "\n";
        EXPECT_EQ(Calls(), "control --reload\n" + trigger + "settle --timeout=10\n");
        fs::remove(dir / "udevadm.log");
    }
    EXPECT_FALSE(fs::exists(Rule()));
    // udev looks at the disk again once the rule is gone, so the new volume shows.
    EXPECT_NE(Calls().find("trigger --action=change"), std::string::npos) << Calls();
}

TEST_F(LinuxAutomount, RuleLeftByAKilledRunIsRemovedAtTheNextStart)
{
    fs::create_directories(dir / "rules");
    WriteFile(dir / "rules" / "70-someone-elses.rules", "# not ours\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::LinuxBlockDevices blocks(clock, setup);
        const auto quiet = blocks.SuppressAutomount(disk);
        ::raise(SIGKILL); // killed mid-format: no destructor runs
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(Rule()));

    platform::LinuxBlockDevices nextStart(clock, setup);
    nextStart.RemoveLeftoverSuppressions();
    EXPECT_FALSE(fs::exists(Rule()));
    EXPECT_TRUE(fs::exists(dir / "rules" / "70-someone-elses.rules"));

    // Nothing left: nothing to tell udev.
    fs::remove(dir / "udevadm.log");
    nextStart.RemoveLeftoverSuppressions();
    EXPECT_EQ(Calls(), "");
}

TEST_F(LinuxAutomount, WithoutUdevTheFormatGoesOn)
{
    setup.udevadm = (dir / "no-such-udevadm").string();
    platform::LinuxBlockDevices blocks(clock, setup);
    {
        const auto quiet = blocks.SuppressAutomount(disk);
        EXPECT_TRUE(fs::exists(Rule()));
    }
    EXPECT_FALSE(fs::exists(Rule()));
}

} // namespace

#include "platform/linux/LinuxDeviceTree.h"

namespace {

TEST(LinuxTransferLimit, MaxSectorsIsRaisedNeverLowered)
{
    TempDir dir;
    platform::DeviceNode disk;
    disk.kind = platform::DeviceNodeKind::Disk;
    disk.handle = dir.Path().string();
    platform::LinuxDeviceTree tree;

    WriteFile(dir / "max_sectors", "240\n");
    EXPECT_EQ(tree.RaiseTransferLimit(disk, 0x100000), 0);
    EXPECT_EQ(ReadFile(dir / "max_sectors"), "2048\n");

    WriteFile(dir / "max_sectors", "4096\n");
    EXPECT_EQ(tree.RaiseTransferLimit(disk, 0x100000), 0);
    EXPECT_EQ(ReadFile(dir / "max_sectors"), "4096\n");

    // A driver without the attribute (UAS) has nothing to raise.
    fs::remove(dir / "max_sectors");
    EXPECT_EQ(tree.RaiseTransferLimit(disk, 0x100000), EOPNOTSUPP);
}

} // namespace
