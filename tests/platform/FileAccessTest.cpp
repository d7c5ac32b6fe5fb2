// Files by path: what is refused (links, FIFOs, folders, files too large),
// what is created, and where a folder path stops.
#include "platform/FileAccess.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using platform::EntryType;
using platform::FileFacts;
using platform::OpenFor;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Creates one entry of each kind and checks that, by default, only the regular file opens, with a
// separate errno for each refused kind.
TEST(FileAccessTest, RegularFileOnlyNeverThroughALinkNorWaitingOnAFifo)
{
    TempDir dir;
    WriteFile(dir / "file", "bytes");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    // Opening a FIFO for reading without O_NONBLOCK blocks until a writer appears, so a plain open
    // here would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    FileFacts facts;
    // The optional FileFacts out-parameter receives the entry's type and size; 5 is the length of
    // "bytes".
    const platform::UniqueFd file = platform::OpenRegularFile(dir / "file", OpenFor::Reading, &facts);
    ASSERT_GE(file.Get(), 0);
    EXPECT_EQ(facts.type, EntryType::File);
    EXPECT_EQ(facts.size, 5u);
    // Following the link must reach the very file just opened, which IsSameFileAs checks against
    // the facts taken from the open.
    EXPECT_TRUE(facts.IsSameFileAs(*platform::FactsOf(dir / "link", platform::Links::Follow)));
    // With DoNotFollow the link itself is described, so its type is Link and not File.
    EXPECT_EQ(platform::FactsOf(dir / "link", platform::Links::DoNotFollow)->type, EntryType::Link);

    const struct {
        const char* name;
        OpenFor how;
        int error;
    } refused[] = {
        {"link", OpenFor::Reading, ELOOP},
        {"link", OpenFor::Appending, ELOOP},
        {"fifo", OpenFor::Reading, EINVAL},
        {"folder", OpenFor::Reading, EINVAL},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Cleared before each call so the check below sees the error from this case and not one
        // left over from the previous case.
        errno = 0;
        EXPECT_LT(platform::OpenRegularFile(dir / c.name, c.how).Get(), 0);
        // A link gives ELOOP for both reading and appending, while a FIFO or a folder gives
        // EINVAL, so a caller can tell the two refusals apart.
        EXPECT_EQ(errno, c.error);
    }
    // Followed on request, as for a program named through a link.
    EXPECT_GE(platform::OpenRegularFile(dir / "link", OpenFor::Reading, nullptr, platform::Links::Follow).Get(), 0);
    // None of the opens, including the refused append through the link, changed the file's
    // content.
    EXPECT_EQ(ReadFile(dir / "file"), "bytes");
}

TEST(FileAccessTest, AppendingCreatesAndAddsAtTheEnd)
{
    TempDir dir;
    // Each pass opens the file again, so "two" follows "one" only if appending starts at the end
    // and does not overwrite from offset 0.
    for (const char* part : {"one\n", "two\n"}) {
        const platform::UniqueFd log = platform::OpenRegularFile(dir / "x.log", OpenFor::Appending);
        ASSERT_GE(log.Get(), 0);
        ASSERT_TRUE(platform::WriteAll(log.Get(), part, 4));
    }
    EXPECT_EQ(ReadFile(dir / "x.log"), "one\ntwo\n");
    // Whatever mode the created file gets, others must not be able to write to it.
    EXPECT_EQ(fs::status(dir / "x.log").permissions() & fs::perms::others_write, fs::perms::none);
}

TEST(FileAccessTest, SmallFileWholeOrNotAtAll)
{
    TempDir dir;
    WriteFile(dir / "small", "12345");
    EXPECT_EQ(platform::ReadSmallFile(dir / "small", 5), "12345");
    // The limit is inclusive: a 5-byte file reads whole with limit 5, but limit 4 yields nullopt
    // with EFBIG and never a shortened prefix.
    EXPECT_EQ(platform::ReadSmallFile(dir / "small", 4), std::nullopt);
    EXPECT_EQ(errno, EFBIG);
    WriteFile(dir / "empty", "");
    // An empty file within a zero limit gives an empty string, not nullopt, so "empty" and
    // "missing" stay distinct.
    EXPECT_EQ(platform::ReadSmallFile(dir / "empty", 0), "");
    fs::create_symlink(dir / "small", dir / "link");
    EXPECT_EQ(platform::ReadSmallFile(dir / "link", 5), std::nullopt);
    EXPECT_EQ(platform::ReadSmallFile(dir / "missing", 5), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileAccessTest, RemovingALinkLeavesItsTargetAndNothingThereIsNoFailure)
{
    TempDir dir;
    WriteFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "folder");
    // The second call finds nothing and still succeeds: absence is success, and only the link
    // goes, never its target.
    EXPECT_TRUE(platform::RemoveFileIfPresent(dir / "link"));
    EXPECT_TRUE(platform::RemoveFileIfPresent(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "target"), "kept");
    // A folder is refused with EISDIR and left in place.
    EXPECT_FALSE(platform::RemoveFileIfPresent(dir / "folder"));
    EXPECT_EQ(errno, EISDIR);
    // A parent that is a regular file gives ENOTDIR, which counts as a failure and not as absence.
    EXPECT_FALSE(platform::RemoveFileIfPresent(dir / "target" / "below"));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(FileAccessTest, FolderPathMadeLevelByLevelAndStopsWhereALevelCannotBe)
{
    TempDir dir;
    std::string failedAt;
    // The doubled slash and the trailing slash produce empty path levels that must be skipped.
    const std::string deep = (dir / "one").string() + "//two/three/";
    ASSERT_TRUE(platform::CreateFolderPath(deep, failedAt));
    EXPECT_TRUE(fs::is_directory(dir / "one" / "two" / "three"));
    // Repeating an existing path succeeds, and an empty path means there is nothing to create.
    EXPECT_TRUE(platform::CreateFolderPath(deep, failedAt));
    EXPECT_TRUE(platform::CreateFolderPath("", failedAt));

    WriteFile(dir / "blocker", "x");
    EXPECT_FALSE(platform::CreateFolderPath((dir / "blocker" / "a" / "b").string(), failedAt));
    EXPECT_EQ(errno, ENOTDIR);
    // failedAt names the first level that could not be made, "a" under the regular file, not the
    // deepest level "b".
    EXPECT_EQ(failedAt, (dir / "blocker" / "a").string());
}

} // namespace
