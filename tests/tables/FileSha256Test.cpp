/*
 * Tests FileSha256, which hashes a file's bytes into a hex digest text, and IsSha256Text and
 * SameSha256, which check and compare such texts. It also tests FileMatchesSha256, which hashes
 * only a regular file named directly and compares the result with an expected digest. The large
 * file's digest is taken from the sha256sum tool, run through platform::RunProgram.
 */
#include "tables/FileSha256.h"

#include "platform/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// A file bigger than the read buffer, with a size that is no multiple of it,
// checked against another implementation.
TEST(FileSha256, MatchesKnownDigestsAndAnotherTool)
{
    TempDir dir;
    // 200 * 1024 + 17 = 204817 bytes. The formula varies each byte and wraps it into a char, so
    // zero bytes and high bytes both occur.
    std::string large(200 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 + i / 977);
    WriteFile(dir / "empty", "");
    WriteFile(dir / "abc", "abc");
    WriteFile(dir / "large", large);

    platform::RunResult other;
    platform::ProcessOptions capture;
    capture.captureOutput = true;
    ASSERT_TRUE(
        platform::RunProgram({"sha256sum", (dir / "large").string()}, std::chrono::seconds(30), other, capture));
    ASSERT_TRUE(other.status.Succeeded());

    const std::pair<const char*, std::string> cases[] = {
        {"empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"large", other.output.substr(0, 64)},
    };
    for (const auto& [name, expected] : cases) {
        std::string digest;
        EXPECT_TRUE(FileSha256(dir / name, digest)) << name;
        EXPECT_EQ(digest, expected) << name;
    }
}

TEST(FileSha256, UnreadableFileGivesFalseAndLeavesTheDigest)
{
    TempDir dir;
    fs::create_directories(dir / "folder");
    for (const fs::path& path : {dir / "missing", dir / "folder"}) {
        std::string digest = "unchanged";
        // errno is cleared first, so the check shows that FileSha256 leaves a nonzero errno both
        // for a missing path and for a folder.
        errno = 0;
        EXPECT_FALSE(FileSha256(path, digest)) << path;
        EXPECT_NE(errno, 0) << path;
        EXPECT_EQ(digest, "unchanged") << path;
    }
}

TEST(FileSha256, DigestTexts)
{
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    EXPECT_TRUE(IsSha256Text(lower));
    EXPECT_TRUE(IsSha256Text(upper));
    // A digest text must be exactly 64 hex digits in either case. Empty, 63 or 65 characters, a
    // non-hex letter, a leading space and a "0x" prefix all fail.
    for (const std::string& bad : {std::string(), lower.substr(1), lower + "0", "g" + lower.substr(1),
                                   " " + lower.substr(1), "0x" + lower.substr(2)})
        EXPECT_FALSE(IsSha256Text(bad)) << bad;

    // The comparison ignores letter case but not length, so a 63-character prefix does not match.
    EXPECT_TRUE(SameSha256(lower, upper));
    EXPECT_FALSE(SameSha256(lower, "ca" + lower.substr(2)));
    EXPECT_FALSE(SameSha256(lower, lower.substr(0, 63)));
}

} // namespace

// The check right before a flash: the verified image itself, unchanged.
TEST(FileSha256, FileMatchesSha256OnlyForTheSameBytesInARegularFile)
{
    TempDir dir;
    WriteFile(dir / "image.img", "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::filesystem::create_symlink(dir / "image.img", dir / "link.img");
    std::filesystem::create_directory(dir / "folder.img");
    ASSERT_EQ(::mkfifo((dir / "fifo.img").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::filesystem::path file;
        std::string expected;
        bool matches;
    } cases[] = {
        {"same bytes", dir / "image.img", abc, true},
        {"same bytes, digest in capitals", dir / "image.img",
         "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"other bytes", dir / "image.img", std::string(64, 'a'), false},
        {"reached through a link", dir / "link.img", abc, false},
        {"a folder", dir / "folder.img", abc, false},
        // Opening it for reading would wait for a writer for ever.
        {"a FIFO planted in its place", dir / "fifo.img", abc, false},
        {"missing", dir / "gone.img", abc, false},
        {"no digest", dir / "image.img", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileMatchesSha256(c.file, c.expected), c.matches);
    }
}
