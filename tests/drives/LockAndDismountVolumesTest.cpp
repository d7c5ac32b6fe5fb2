// Taking a drive's volumes down: which refusals count, the order nested
// mounts go in, and the same against real tmpfs mounts where the test may mount.
#include "drives/LockAndDismountVolumes.h"
#include "platform/linux/LinuxVolumeManager.h"
#include "platform/sim/SimScenario.h"
#include "support/Scenarios.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

std::unique_ptr<platform::SimBackend> Volumes(const std::string& lines)
{
    return testing_support::ParseScenario("device d vid=F1A0 pid=2001\ndisk x device=d\n" + lines);
}

} // namespace

TEST(LockAndDismountVolumes, WhatCountsAsAFailure)
{
    const struct {
        const char* what;
        std::string volumes;
        std::vector<std::string> request;
        bool ok;
        int error;
        size_t unmountsTried;
    } cases[] = {
        {"no volume", "", {}, true, 0, 0},
        {"all free", "volume a disk=x path=/m/a\nvolume b disk=x path=/m/b\n", {"/m/a", "/m/b"}, true, 0, 2},
        // In use: found before anything is unmounted, so nothing is.
        {"one in use",
         "volume a disk=x path=/m/a\nvolume b disk=x path=/m/b busy\n",
         {"/m/a", "/m/b"},
         false,
         EBUSY,
         0},
        // Refused for want of rights: the volume stays live, so this is no
        // success; the others were still tried.
        {"not allowed",
         "volume a disk=x path=/m/a error=EPERM\nvolume b disk=x path=/m/b\n",
         {"/m/a", "/m/b"},
         false,
         EPERM,
         2},
        {"already gone", "", {"/m/gone"}, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto backend = Volumes(c.volumes);
        errno = 0;
        EXPECT_EQ(LockAndDismountVolumes(backend->Volumes(), c.request), c.ok);
        if (!c.ok) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(backend->SimVolumes().UnmountRequests().size(), c.unmountsTried);
    }
}

TEST(LockAndDismountVolumes, ADriveInUseKeepsEveryVolume)
{
    // The busy volume sorts last, after the free ones (deepest first).
    auto backend =
        Volumes("volume a disk=x path=/m/a/deep\nvolume b disk=x path=/m/b\nvolume c disk=x path=/m/c busy\n");
    EXPECT_FALSE(LockAndDismountVolumes(backend->Volumes(), {"/m/a/deep", "/m/b", "/m/c"}));
    EXPECT_TRUE(backend->SimVolumes().IsMounted("a"));
    EXPECT_TRUE(backend->SimVolumes().IsMounted("b"));
    EXPECT_TRUE(backend->SimVolumes().IsMounted("c"));
    // Once it is free, all go.
    backend->SimVolumes().SetBusy("c", false);
    EXPECT_TRUE(LockAndDismountVolumes(backend->Volumes(), {"/m/a/deep", "/m/b", "/m/c"}));
    EXPECT_FALSE(backend->SimVolumes().IsMounted("a"));
    EXPECT_FALSE(backend->SimVolumes().IsMounted("b"));
    EXPECT_FALSE(backend->SimVolumes().IsMounted("c"));
}

TEST(LockAndDismountVolumes, NestedMountsGoFirst)
{
    auto backend = Volumes("volume outer disk=x path=/m/outer\n"
                           "volume inner disk=x path=/m/outer/inner\n"
                           "volume other disk=x path=/m/other\n");
    EXPECT_TRUE(LockAndDismountVolumes(backend->Volumes(), {"/m/outer", "/m/other", "/m/outer/inner"}));
    EXPECT_EQ(backend->SimVolumes().UnmountRequests(),
              (std::vector<std::string>{"/m/outer/inner", "/m/outer", "/m/other"}));
}

TEST(LockAndDismountVolumes, RealNestedMounts)
{
    testing_support::TempDir dir;
    const std::filesystem::path outer = dir / "outer";
    std::filesystem::create_directories(outer);
    if (::mount("qv-test", outer.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here (errno " << errno << ")";
    const std::filesystem::path inner = outer / "inner";
    // Whatever the test leaves mounted goes when it ends.
    struct Cleanup {
        std::filesystem::path outer, inner;
        ~Cleanup()
        {
            (void)::umount2(inner.c_str(), MNT_DETACH);
            (void)::umount2(outer.c_str(), MNT_DETACH);
        }
    } cleanup{outer, inner};
    std::filesystem::create_directories(inner);
    ASSERT_EQ(::mount("qv-test", inner.c_str(), "tmpfs", 0, "size=1m"), 0);

    platform::LinuxVolumeManager volumes;
    const int fd = ::open((inner / "held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_FALSE(LockAndDismountVolumes(volumes, {outer.string(), inner.string()}));
    EXPECT_EQ(errno, EBUSY);
    ::close(fd);
    // Listed outer first, as the mount table lists them; the inner one must go first.
    EXPECT_TRUE(LockAndDismountVolumes(volumes, {outer.string(), inner.string()}));
    EXPECT_NE(::umount2(outer.c_str(), 0), 0) << "the outer mount should be gone already";
}
