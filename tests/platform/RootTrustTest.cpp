// What root may trust: files and folder chains that nobody else could have
// written, linked or swapped, and where root keeps its data.
#include "platform/RootTrust.h"
#include "platform/SystemPaths.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

class RootTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can make files of other owners";
    }

    static void Own(const fs::path& path, mode_t mode, uid_t owner = 0)
    {
        ASSERT_EQ(::lchown(path.c_str(), owner, 0), 0) << path;
        if (!fs::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    }

    TempDir dir; // root's, in the sticky /tmp
};

TEST_F(RootTrust, FilesNobodyElseCouldHaveWritten)
{
    const fs::path file = dir / "UpdaterConfig.ini";
    const fs::path target = dir / "target.ini";
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool link; // file is a link (of root) to target, which has mode and owner
        bool trusted;
    } cases[] = {
        {"root's, 0644", 0644, 0, false, true},           {"root's, 0600", 0600, 0, false, true},
        {"group may write", 0664, 0, false, false},       {"others may write", 0646, 0, false, false},
        {"another owner's", 0644, kNobody, false, false}, {"a link to root's file", 0644, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        const fs::path written = c.link ? target : file;
        WriteFile(written, "[FW Updater]\n");
        Own(written, c.mode, c.owner);
        if (c.link)
            fs::create_symlink(target, file);
        EXPECT_EQ(platform::IsRootOnlyFile(file), c.trusted);
        EXPECT_EQ(platform::MayUseFile(file, true), c.trusted);
        // Not root, the program takes its settings from any file.
        EXPECT_TRUE(platform::MayUseFile(file, false));
    }
    // A missing file gives the defaults: nothing to refuse, unless others
    // could still put it there.
    EXPECT_TRUE(platform::MayUseFile(dir / "missing.ini", true));
    EXPECT_TRUE(platform::MayUseFile({}, true));
    EXPECT_FALSE(platform::IsRootOnlyFile(dir / "missing.ini"));
    EXPECT_FALSE(platform::IsRootOnlyFile(dir.Path()));
}

TEST_F(RootTrust, EveryFolderAboveCounts)
{
    const fs::path inner = dir / "open" / "inner";
    fs::create_directories(inner);
    WriteFile(inner / "a.ini", "x");
    const struct {
        const char* name;
        mode_t mode; // of "open"
        uid_t owner;
        bool trusted;
    } cases[] = {
        {"root's", 0755, 0, true},
        {"others may write", 0777, 0, false},
        {"the group may write", 0775, 0, false},
        {"sticky, as /tmp", 01777, 0, true},
        {"another owner's", 0755, kNobody, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Own(dir / "open", c.mode, c.owner);
        EXPECT_EQ(platform::IsRootOnlyFile(inner / "a.ini"), c.trusted);
        EXPECT_EQ(platform::IsRootOnlyPath(inner), c.trusted);
        // The same file named with steps that go down and up again.
        EXPECT_EQ(platform::IsRootOnlyFile(dir / "open" / "inner" / ".." / "inner" / "." / "a.ini"), c.trusted);
    }

    // A part still to be made is root's to make, unless others could make
    // it first: in a folder anyone may write to, sticky or not.
    Own(dir / "open", 0755);
    EXPECT_TRUE(platform::IsRootOnlyPath(inner / "not" / "yet"));
    Own(dir / "open", 01777);
    EXPECT_TRUE(platform::IsRootOnlyPath(inner / "not" / "yet"));
    EXPECT_FALSE(platform::IsRootOnlyPath(dir / "open" / "not-yet"));
    EXPECT_FALSE(platform::MayUseFile(dir / "open" / "missing.ini", true));
    EXPECT_FALSE(platform::IsRootOnlyPath("relative/path"));
}

TEST_F(RootTrust, LinksAreFollowedOnlyWhenRootOwnsThem)
{
    // /bin is a link on most systems now: root's links are fine.
    fs::create_directories(dir / "real");
    WriteFile(dir / "real" / "tool", "x");
    fs::create_symlink("real", dir / "rootlink");
    EXPECT_TRUE(platform::IsRootOnlyFile(dir / "rootlink" / "tool"));
    EXPECT_TRUE(platform::IsRootOnlyPath(dir / "rootlink" / "tool"));

    // Another owner could point the link elsewhere.
    fs::create_symlink("real", dir / "theirs");
    Own(dir / "theirs", 0, kNobody);
    EXPECT_FALSE(platform::IsRootOnlyFile(dir / "theirs" / "tool"));

    // Through root's link into a folder others may write to.
    fs::create_directories(dir / "open");
    WriteFile(dir / "open" / "tool", "x");
    Own(dir / "open", 0777);
    fs::create_symlink(dir / "open", dir / "toopen");
    EXPECT_FALSE(platform::IsRootOnlyFile(dir / "toopen" / "tool"));

    // "..": after a link, from where the link leads.
    fs::create_directories(dir / "real" / "sub");
    fs::create_symlink(dir / "real" / "sub", dir / "open" / "down");
    Own(dir / "open", 0755);
    EXPECT_TRUE(platform::IsRootOnlyFile(dir / "open" / "down" / ".." / "tool"));
    Own(dir / "real", 0777);
    EXPECT_FALSE(platform::IsRootOnlyFile(dir / "open" / "down" / ".." / "tool"));

    // A loop ends the walk.
    fs::create_symlink("loop", dir / "loop");
    EXPECT_FALSE(platform::IsRootOnlyPath(dir / "loop" / "x"));
}

TEST_F(RootTrust, RootTakesTheDataFolderOverrideOnlyFromRootsFolders)
{
    const fs::path theirs = dir / "theirs";
    fs::create_directories(theirs);
    Own(theirs, 0755, kNobody);
    ::setenv("QV_COMMON_APPDATA", (theirs / "data").c_str(), 1);
    EXPECT_EQ(platform::IgnoredDataFolderOverride(true), (theirs / "data").string());
    EXPECT_EQ(platform::IgnoredDataFolderOverride(false), "");
    EXPECT_EQ(platform::CommonAppDataFolder(false), theirs / "data");

    ::setenv("QV_COMMON_APPDATA", (dir / "data").c_str(), 1);
    EXPECT_EQ(platform::IgnoredDataFolderOverride(true), "");
    EXPECT_EQ(platform::CommonAppDataFolder(true), dir / "data");
    ::setenv("QV_COMMON_APPDATA", "relative/data", 1);
    EXPECT_EQ(platform::IgnoredDataFolderOverride(true), "relative/data");
    ::unsetenv("QV_COMMON_APPDATA");
    EXPECT_EQ(platform::IgnoredDataFolderOverride(true), "");
}

TEST(ConfiguredNames, ParentSteps)
{
    for (const char* name : {"..", "..\\Ref", "a\\..\\..\\b", "QVPlugin/../../etc", "a/.."})
        EXPECT_TRUE(platform::HasParentStep(name)) << name;
    for (const char* name : {"QVPlugin", "a\\b.c", "..hidden", "x..y", "...", ""})
        EXPECT_FALSE(platform::HasParentStep(name)) << name;
}

} // namespace
