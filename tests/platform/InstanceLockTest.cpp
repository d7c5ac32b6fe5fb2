// The single-instance lock: one holder at a time among open lock files, and
// only a plain file name in a private folder.
#include "platform/InstanceLock.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;
using testing_support::TempDir;

// Points the lock-folder variable at a fresh temporary folder for each test and removes it
// afterwards, so lock files never land in a shared place.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QV_RUNTIME_DIR", m_dir.Path().c_str(), 1); }
    void TearDown() override { unsetenv("QV_RUNTIME_DIR"); }
    TempDir m_dir;
};

TEST_F(InstanceLockTest, OneHolderAtATimeUntilItLetsGo)
{
    InstanceLock first, second;
    ASSERT_TRUE(first.Open("one.lock"));
    // Opening the same name twice succeeds; exclusion comes only from TryLock, not from Open.
    ASSERT_TRUE(second.Open("one.lock"));
    EXPECT_EQ(first.Path(), m_dir / "one.lock");

    EXPECT_EQ(first.TryLock(), InstanceLock::Outcome::Taken);
    EXPECT_EQ(second.TryLock(), InstanceLock::Outcome::HeldElsewhere);
    EXPECT_TRUE(first.Unlock());
    EXPECT_EQ(second.TryLock(), InstanceLock::Outcome::Taken);
    // After first unlocks, second takes the lock, and first is now the one kept out.
    EXPECT_EQ(first.TryLock(), InstanceLock::Outcome::HeldElsewhere);

    // Another name is another lock.
    InstanceLock other;
    ASSERT_TRUE(other.Open("two.lock"));
    EXPECT_EQ(other.TryLock(), InstanceLock::Outcome::Taken);
}

TEST_F(InstanceLockTest, NameWithAFolderOrNothingOpenIsRefused)
{
    InstanceLock lock;
    // An empty name, a name with a folder and a parent reference are each refused with EINVAL, and
    // none creates anything.
    for (const char* name : {"", "sub/x.lock", "../x.lock"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(lock.Open(name));
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_FALSE(lock.IsOpen());
    // With no file open, TryLock reports Failed with EBADF, not HeldElsewhere.
    EXPECT_EQ(lock.TryLock(), InstanceLock::Outcome::Failed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(lock.Unlock());
    EXPECT_FALSE(fs::exists(m_dir / "sub"));
}

} // namespace
