#include "tables/ScrambleTableFile.h"
#include "support/TempDir.h"
#include "tables/TableKey.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// The routine as the server's tables were made: one byte at a time.
std::string ReferenceScramble(const std::string& in)
{
    const std::string_view key = TableKey();
    std::string out = in;
    size_t pos = 0;
    for (char& c : out) {
        c = static_cast<char>(c ^ key[pos]);
        if (++pos == key.size())
            pos = 0;
    }
    return out;
}

} // namespace

TEST(ScrambleTableFile, KeyCycleIs513BytesWithTheZeroPassingBytesThrough)
{
    TempDir dir;
    const std::string in = RandomBytes(1024, 1);
    WriteFile(dir / "in", in);
    ASSERT_EQ(ScrambleTableFile(dir / "in", dir / "out"), 0);
    const std::string out = ReadFile(dir / "out");
    ASSERT_EQ(out.size(), in.size());

    const std::string_view key = TableKey();
    ASSERT_EQ(key.size(), 513u);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(out[i], static_cast<char>(in[i] ^ key[i])) << "byte " << i;
    EXPECT_EQ(out[512], in[512]) << "the key's terminating zero leaves byte 512 unchanged";
    for (size_t i = 513; i < 1024; ++i)
        ASSERT_EQ(out[i], static_cast<char>(in[i] ^ key[i - 513])) << "byte " << i;
}

TEST(ScrambleTableFile, MatchesByteWiseRoutineAtEverySizeAndRoundTrips)
{
    // Around the key cycle, around likely buffer sizes, and several MiB.
    const size_t sizes[] = {0,     1,     511,   512,    513,    514,    1026,           4095,
                            65535, 65536, 65537, 131327, 131328, 131329, 3 * 131328 + 5, (4u << 20) + 3};
    TempDir dir;
    unsigned seed = 10;
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, ++seed);
        WriteFile(dir / "plain", plain);
        ASSERT_EQ(ScrambleTableFile(dir / "plain", dir / "scrambled"), 0);
        const std::string scrambled = ReadFile(dir / "scrambled");
        ASSERT_TRUE(scrambled == ReferenceScramble(plain));
        ASSERT_EQ(ScrambleTableFile(dir / "scrambled", dir / "again"), 0);
        ASSERT_TRUE(ReadFile(dir / "again") == plain);
    }
}

TEST(ScrambleTableFile, ShortReadsKeepTheKeyPosition)
{
    // A pipe hands the data over in the writer's odd-sized pieces, so blocks
    // start at arbitrary key positions.
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string plain = RandomBytes(300000, 7);
    std::thread writer([&] {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (f == nullptr)
            return;
        std::setvbuf(f, nullptr, _IONBF, 0);
        for (size_t off = 0; off < plain.size(); off += 1001)
            std::fwrite(plain.data() + off, 1, std::min<size_t>(1001, plain.size() - off), f);
        std::fclose(f);
    });
    const int rc = ScrambleTableFile(fifo, dir / "out");
    writer.join();
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(ReadFile(dir / "out") == ReferenceScramble(plain));
}

TEST(ScrambleTableFile, OverwritesALongerExistingOutput)
{
    TempDir dir;
    WriteFile(dir / "in", "short");
    WriteFile(dir / "out", std::string(10000, 'x'));
    ASSERT_EQ(ScrambleTableFile(dir / "in", dir / "out"), 0);
    EXPECT_EQ(ReadFile(dir / "out"), ReferenceScramble("short"));
}

TEST(ScrambleTableFile, FailuresReturnOneAndLeaveNoPartialOutput)
{
    TempDir dir;
    const std::string input = RandomBytes(200000, 3);
    WriteFile(dir / "in", input);
    fs::create_directory(dir / "folder");

    // Input missing: nothing is created.
    EXPECT_EQ(ScrambleTableFile(dir / "missing", dir / "out1"), 1);
    EXPECT_FALSE(fs::exists(dir / "out1"));

    // Output not creatable: the input stays as it was.
    EXPECT_EQ(ScrambleTableFile(dir / "in", dir / "nofolder" / "out"), 1);
    EXPECT_EQ(ReadFile(dir / "in"), input);

    // Read error (a folder opens but cannot be read): the output, here one
    // that existed before, goes away instead of staying short.
    WriteFile(dir / "out2", "previous");
    EXPECT_EQ(ScrambleTableFile(dir / "folder", dir / "out2"), 1);
    EXPECT_FALSE(fs::exists(dir / "out2"));

    // The output is the input under another name: refused before anything
    // is truncated.
    fs::create_hard_link(dir / "in", dir / "link");
    EXPECT_EQ(ScrambleTableFile(dir / "in", dir / "." / "in"), 1);
    EXPECT_EQ(ScrambleTableFile(dir / "in", dir / "link"), 1);
    EXPECT_EQ(ReadFile(dir / "in"), input);
}

TEST(ScrambleTableFile, WriteErrorIsFailureAndTheDeviceStays)
{
    if (!fs::is_character_file("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    WriteFile(dir / "in", RandomBytes(5000, 4));
    errno = 0;
    EXPECT_EQ(ScrambleTableFile(dir / "in", "/dev/full"), 1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(ScrambleTableFile, WriteErrorRemovesTheShortOutput)
{
    // A file size limit makes the write fail part-way, as a full disk would.
    TempDir dir;
    WriteFile(dir / "in", RandomBytes(300000, 5));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    const int rc = ScrambleTableFile(dir / "in", dir / "out");
    const int err = errno;
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, EFBIG);
    EXPECT_FALSE(fs::exists(dir / "out"));
}
