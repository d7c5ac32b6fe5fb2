/*
 * Tests a writer that sends data to a separate file in the same folder and puts it in place of the
 * target only on Commit. Until then the old contents stay readable, and the folder holds exactly
 * one extra entry. Dropping the writer without Commit, or a Commit that fails, removes that entry
 * again.
 */
#include "platform/AtomicFileWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

using platform::AtomicFileWriter;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

size_t EntryCount(const fs::path& folder)
{
    // Counts the folder's entries, so a leftover side file shows up as one entry too many.
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFileWriter, OldFileStaysUntilCommit)
{
    TempDir dir;
    const fs::path file = dir / "image.bin";
    WriteFile(file, "old");
    // 20u << 20 is 20,971,520 bytes, so the write goes well past a single small buffer.
    const std::string big(20u << 20, 'x'); // past the write-back step
    {
        AtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(file));
        ASSERT_TRUE(writer.Write("new ", 4));
        ASSERT_TRUE(writer.Write(big.data(), big.size()));
        EXPECT_EQ(writer.BytesWritten(), 4 + big.size());
        EXPECT_EQ(ReadFile(file), "old");
        // Two entries while writing: the untouched target and the writer's side file.
        EXPECT_EQ(EntryCount(dir.Path()), 2u);
        ASSERT_TRUE(writer.Commit());
    }
    EXPECT_EQ(ReadFile(file), "new " + big);
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFileWriter, AbandonedOrFailedWritesLeaveNothing)
{
    TempDir dir;
    const fs::path file = dir / "image.bin";
    WriteFile(file, "old");
    {
        AtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(file));
        ASSERT_TRUE(writer.Write("partial", 7));
    } // destroyed without Commit
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(EntryCount(dir.Path()), 1u);

    // A folder in the way of the rename: Commit fails and cleans up.
    fs::create_directories(dir / "busy" / "inside");
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(dir / "busy"));
    ASSERT_TRUE(writer.Write("x", 1));
    EXPECT_FALSE(writer.Commit());
    EXPECT_FALSE(writer.IsOpen());
    // Only image.bin and the busy folder remain; the side file from the failed Commit is gone.
    EXPECT_EQ(EntryCount(dir.Path()), 2u);

    AtomicFileWriter nowhere;
    EXPECT_FALSE(nowhere.Open(dir / "absent" / "f"));
    // A missing parent folder leaves ENOENT in errno for the caller to read.
    EXPECT_EQ(errno, ENOENT);
}
