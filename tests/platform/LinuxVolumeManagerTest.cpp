// The kernel's mount table read as volumes, and unmounting them: parsing from
// saved tables, then real tmpfs mounts where the test may mount (as root).
#include "platform/linux/LinuxVolumeManager.h"
#include "platform/linux/MountInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using platform::MountEntry;
using testing_support::TempDir;

namespace {

// A saved mountinfo table: entry 37 writes the blank in its mount point as \040, one line is
// malformed, entry 38 has two optional fields before the " - " separator, and the last line lacks
// a final newline.
const char* const kTable = "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                           "36 28 8:17 / /media/qv/TRAVELKIN rw,nosuid shared:21 - exfat /dev/sdb1 rw\n"
                           "37 28 8:18 / /media/qv/TK\\040BACKUP rw - ntfs3 /dev/sdb2 rw\n"
                           "garbage line\n"
                           "38 36 8:17 /photos /srv/photos rw master:3 shared:4 - exfat /dev/sdb1 rw\n"
                           "39 28 8:33 / /mnt/other rw - ext4 /dev/sdc1 rw";

} // namespace

TEST(MountInfo, ParsesTheKernelTable)
{
    const std::vector<MountEntry> entries = platform::ParseMountInfo(kTable);
    // Six lines give five entries because the malformed line is skipped.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1].device, "8:17");
    EXPECT_EQ(entries[1].mountPoint, "/media/qv/TRAVELKIN");
    EXPECT_EQ(entries[1].fsType, "exfat");
    EXPECT_EQ(entries[1].source, "/dev/sdb1");
    EXPECT_EQ(entries[2].mountPoint, "/media/qv/TK BACKUP");
    // Optional fields before the separator do not shift the rest.
    EXPECT_EQ(entries[3].mountPoint, "/srv/photos");
    EXPECT_EQ(entries[3].fsType, "exfat");
    EXPECT_EQ(entries[4].mountPoint, "/mnt/other");
}

TEST(MountInfo, MountPointsOfADiskInTableOrder)
{
    const std::vector<MountEntry> entries = platform::ParseMountInfo(kTable);
    // Results keep table order and include every mount of a listed device, so 8:17 yields both its
    // own mount and the /photos bind at /srv/photos, while 8:16 has no entry and adds nothing.
    EXPECT_EQ(platform::MountPointsOnDevices(entries, {"8:16", "8:17", "8:18"}),
              (std::vector<std::string>{"/media/qv/TRAVELKIN", "/media/qv/TK BACKUP", "/srv/photos"}));
    EXPECT_TRUE(platform::MountPointsOnDevices(entries, {"8:48"}).empty());

    TempDir dir;
    testing_support::WriteFile(dir / "mountinfo", kTable);
    platform::LinuxVolumeManager volumes(dir / "mountinfo");
    platform::DeviceNode disk;
    disk.blockDevices = {"8:32", "8:33"};
    // The manager reads its table from the given file, where only 8:33 is mounted.
    EXPECT_EQ(volumes.MountPointsOf(disk), std::vector<std::string>{"/mnt/other"});
    disk.blockDevices.clear();
    // An empty device list and an unreadable table both give no mount points rather than an error.
    EXPECT_TRUE(volumes.MountPointsOf(disk).empty());
    platform::LinuxVolumeManager missing(dir / "no-such-table");
    disk.blockDevices = {"8:17"};
    EXPECT_TRUE(missing.MountPointsOf(disk).empty());
}

namespace {

// A tmpfs mounted in a temporary folder; the test is skipped where mounting
// is not allowed.
class TmpfsMount {
public:
    // mount needs privileges; a failure is only recorded, with its errno, so the test can skip
    // with a reason.
    explicit TmpfsMount(const std::filesystem::path& at) : m_at(at)
    {
        std::filesystem::create_directories(at);
        m_mounted = ::mount("qv-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
        // Only meaningful when mounting failed; after success errno holds whatever it held before.
        m_error = errno;
    }
    ~TmpfsMount()
    {
        // MNT_DETACH detaches the mount even while something still uses it, so cleanup does not
        // fail on a busy volume.
        if (m_mounted)
            (void)::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    int Error() const { return m_error; }
    std::string DeviceNumber() const
    {
        struct stat st {};
        if (::stat(m_at.c_str(), &st) != 0)
            return {};
        // The mount table keys entries by device number in "major:minor" form, so st_dev of the
        // mount point is what MountPointsOf is matched against.
        return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    }
    // Called once the test itself has unmounted, so the destructor does not unmount again.
    void Forget() { m_mounted = false; }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace

TEST(LinuxVolumeManager, RealMountBusyThenFree)
{
    TempDir dir;
    TmpfsMount mount(dir / "vol");
    if (!mount.Mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here (errno " << mount.Error() << ")";
    const std::string mountPoint = (dir / "vol").string();

    platform::LinuxVolumeManager volumes;
    platform::DeviceNode disk;
    disk.blockDevices = {mount.DeviceNumber()};
    EXPECT_EQ(volumes.MountPointsOf(disk), std::vector<std::string>{mountPoint});

    const int fd = ::open((dir / "vol" / "open-file").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Held open: seen as busy, refused, and still mounted (no lazy unmount).
    EXPECT_TRUE(volumes.IsBusy(mountPoint));
    // Unmount returns the error number instead of setting errno: EBUSY while a file is open, and
    // the mount stays listed.
    EXPECT_EQ(volumes.Unmount(mountPoint), EBUSY);
    EXPECT_EQ(volumes.MountPointsOf(disk), std::vector<std::string>{mountPoint});
    ::close(fd);
    EXPECT_FALSE(volumes.IsBusy(mountPoint));

    EXPECT_EQ(volumes.Unmount(mountPoint), 0);
    mount.Forget();
    EXPECT_TRUE(volumes.MountPointsOf(disk).empty());
    // Once unmounted, the path is a plain folder and a further unmount gives EINVAL.
    EXPECT_EQ(volumes.Unmount(mountPoint), EINVAL) << "nothing is mounted there any more";
}
