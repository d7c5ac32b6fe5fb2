// A file system on one of the maker's disks, found and taken off-line the way
// an update does it: the drive registry over the real backend finds the
// drives by their ids, names the mount point as the drive's volume, refuses
// while a file on it is open and unmounts once it is closed.
#include "VmMachine.h"
#include "VmSupport.h"

#include "drives/DriveMgr.h"
#include "platform/PlatformBackend.h"
#include "platform/linux/LinuxDeviceTree.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// The blank in the name shows up escaped in the mount table.
constexpr const char* kMountPoint = "/tmp/qv vol";

class VmVolumes : public testing::Test {
protected:
    void TearDown() override
    {
        DriveMgr::DeleteInstance();
        (void)::umount2(kMountPoint, 0);
    }
};

TEST_F(VmVolumes, MountedPartitionIsTheDrivesVolumeAndAnOpenFileKeepsItInUse)
{
    const vm::VmDisk& expected = vm::DiskNamed("travel");
    const std::string mounted = vm::MountNewPartition(expected.diskId, kMountPoint);
    ASSERT_TRUE(mounted.empty()) << mounted;

    // The disk now lists its partition's block device too.
    const auto partitioned = vm::PresentDisk(expected.diskId);
    ASSERT_TRUE(partitioned);
    const std::string partition = vm::BlockDeviceNode(partitioned->blockDevices.at(0)) + "1";
    ASSERT_EQ(partitioned->blockDevices.size(), 2u);
    EXPECT_EQ(partitioned->blockDevices[1], vm::ReadSysfs("/sys/class/block/" + partition.substr(5) + "/dev"));

    std::string error;
    const auto backend = platform::CreatePlatformBackend(platform::DeviceBackend::Linux, {}, error);
    ASSERT_TRUE(backend) << error;
    DriveMgr::CreateInstance({R"(USBSTOR\DISK&VEN_QV)", R"(SCSI\DISK&VEN_QV)"}, *backend);
    std::vector<std::string> keys;
    DriveMgr::Instance().GetDriveKeys(keys);
    // Filed by serial number without the maker's prefix; the other vendors'
    // disks are not the maker's.
    EXPECT_EQ(keys, (std::vector<std::string>{"A1B2C3", "HUB0009", "UAS1"}));

    DriveMgr& drives = DriveMgr::Instance();
    drives.SetCurrentDrive("A1B2C3");
    EXPECT_EQ(drives.CurrentSerialKey(), "A1B2C3");
    EXPECT_EQ(drives.CurrentFirmwareRevision(), "1.019");
    EXPECT_FALSE(drives.IsDriveLocked());
    const std::vector<std::string> volumes = drives.CurrentVolumeLetters();
    ASSERT_EQ(volumes, std::vector<std::string>{kMountPoint});

    // A file open on the volume: the drive is in use and stays mounted.
    const int held = ::open((std::string(kMountPoint) + "/held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    errno = 0;
    EXPECT_FALSE(drives.LockAndDismountVolumes(volumes));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(drives.CurrentVolumeLetters(), volumes);

    ::close(held);
    EXPECT_TRUE(drives.LockAndDismountVolumes(volumes)) << "errno " << errno;
    EXPECT_TRUE(drives.CurrentVolumeLetters().empty());
    // Unmounted already: nothing in the way any more.
    EXPECT_TRUE(drives.LockAndDismountVolumes(volumes));
}

} // namespace
