/*
 * Checks platform::ReadVersionNote, which fills four 16-bit version parts from an ELF note,
 * against ELF images built byte by byte in a temporary directory. Bytes writes integers in the
 * chosen order, Note lays out one note record, VersionData packs the four parts, and Elf wraps the
 * notes in a header and a two-entry section table. The tests cover each class and byte order, a
 * built fixture and this test binary, the errno value for each kind of malformed file, and every
 * truncation of the fixture.
 */
#include "platform/VersionNoteReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

using Parts = std::array<std::uint16_t, 4>;

// Writes numbers in either byte order.
struct Bytes {
    bool bigEndian;
    std::string out;
    // Emits the low width bytes of value, most significant first when bigEndian; Put(0x0102, 2)
    // gives 01 02 big-endian and 02 01 little-endian.
    void Put(std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            out += static_cast<char>((value >> shift) & 0xff);
        }
    }
};

// The all-ones default means data.size() is written; any other claimedDataSize is written as the
// data size even when it disagrees with the bytes that follow.
std::string Note(bool bigEndian, const std::string& owner, std::uint32_t type, const std::string& data,
                 std::uint32_t claimedDataSize = 0xffffffffu)
{
    Bytes b{bigEndian, {}};
    // The name size counts the terminating NUL.
    b.Put(owner.size() + 1, 4);
    b.Put(claimedDataSize != 0xffffffffu ? claimedDataSize : data.size(), 4);
    b.Put(type, 4);
    b.out += owner;
    // Adds the NUL and pads to a multiple of four: for "QvVersion", the 12-byte header plus 9
    // characters is 21 bytes, which becomes 22 and then rounds up to 24.
    b.out.resize((b.out.size() + 1 + 3) & ~size_t{3}, '\0');
    b.out += data;
    b.out.resize((b.out.size() + 3) & ~size_t{3}, '\0');
    return b.out;
}

std::string VersionData(bool bigEndian, const Parts& parts)
{
    Bytes b{bigEndian, {}};
    for (auto p : parts)
        b.Put(p, 2);
    return b.out;
}

// A small ELF file of either class and byte order: the header, one note
// section holding `notes`, and a section table of two entries.
std::string Elf(bool is64, bool bigEndian, const std::string& notes, std::uint64_t sectionOffsetShift = 0)
{
    const int word = is64 ? 8 : 4;
    const std::uint64_t headerSize = is64 ? 64 : 52, entrySize = is64 ? 64 : 40;
    // The section table follows the notes, aligned to eight: a 64-byte header with 68 bytes of
    // notes puts it at 136.
    const std::uint64_t tableAt = (headerSize + notes.size() + 7) & ~std::uint64_t{7};
    Bytes b{bigEndian, std::string("\x7f"
                                   "ELF",
                                   4)};
    // Identification bytes: class (1 for 32-bit, 2 for 64-bit), data encoding (1 little, 2 big),
    // version 1, then zero padding to 16 bytes.
    b.out += static_cast<char>(is64 ? 2 : 1);
    b.out += static_cast<char>(bigEndian ? 2 : 1);
    b.out += '\1';
    b.out.resize(16, '\0');
    b.Put(2, 2);          // executable
    b.Put(62, 2);         // machine
    b.Put(1, 4);          // version
    b.Put(0, word);       // entry
    b.Put(0, word);       // program header table: none
    b.Put(tableAt, word); // section header table
    b.Put(0, 4);          // flags
    b.Put(headerSize, 2);
    // No program headers; then the section entry size, two entries and no section name table.
    b.Put(0, 2);
    b.Put(0, 2);
    b.Put(entrySize, 2);
    b.Put(2, 2);
    b.Put(0, 2);
    b.out += notes;
    b.out.resize(tableAt, '\0');
    b.out.append(entrySize, '\0'); // the null section
    b.Put(0, 4);                   // name
    b.Put(7, 4);                   // note
    b.Put(2, word);                // allocated
    b.Put(0, word);                // address
    // The note section's offset points just past the header unless sectionOffsetShift moves it
    // beyond the end of the file.
    b.Put(headerSize + sectionOffsetShift, word);
    b.Put(notes.size(), word);
    b.Put(0, 4);
    b.Put(0, 4);
    b.Put(4, word);
    b.Put(0, word);
    return b.out;
}

// errno is cleared first so the value returned is the one the failed read set; success returns 0.
int ReadError(const fs::path& file)
{
    Parts parts{};
    errno = 0;
    return platform::ReadVersionNote(file, parts) ? 0 : errno;
}

} // namespace

TEST(VersionNoteReader, ReadsEveryClassAndByteOrder)
{
    const Parts expected = {0x0102, 0x0304, 0x0506, 0xfffe};
    for (bool is64 : {false, true}) {
        for (bool big : {false, true}) {
            TempDir dir;
            // Another note before ours must be stepped over.
            const std::string notes =
                Note(big, "GNU", 3, std::string(20, '\x5a')) + Note(big, "QvVersion", 1, VersionData(big, expected));
            WriteFile(dir / "f", Elf(is64, big, notes));
            Parts parts{};
            ASSERT_TRUE(platform::ReadVersionNote(dir / "f", parts)) << is64 << big;
            EXPECT_EQ(parts, expected) << is64 << big;
        }
    }
}

TEST(VersionNoteReader, ReadsWhatTheBuildStamped)
{
    Parts parts{};
    ASSERT_TRUE(platform::ReadVersionNote(QV_VERSION_FIXTURE, parts));
    EXPECT_EQ(parts, (Parts{2, 31, 400, 65534}));
    ASSERT_TRUE(platform::ReadVersionNote("/proc/self/exe", parts));
    EXPECT_EQ(std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
                  std::to_string(parts[3]),
              QV_STAMPED_VERSION);
}

TEST(VersionNoteReader, FilesWithoutAVersionSayWhy)
{
    TempDir dir;
    // Eight bytes of well-formed version data; each file below breaks one other thing around it.
    const std::string good = VersionData(false, {1, 2, 3, 4});
    WriteFile(dir / "text", "#!/bin/sh\necho hello\n");
    WriteFile(dir / "empty", "");
    WriteFile(dir / "other-owner", Elf(true, false, Note(false, "QvVersio", 1, good)));
    WriteFile(dir / "other-type", Elf(true, false, Note(false, "QvVersion", 2, good)));
    WriteFile(dir / "short-data", Elf(true, false, Note(false, "QvVersion", 1, good.substr(0, 6))));
    WriteFile(dir / "huge-data-size", Elf(true, false, Note(false, "QvVersion", 1, good, 0xfffffff0u)));
    WriteFile(dir / "section-outside", Elf(true, false, Note(false, "QvVersion", 1, good), 1u << 30));
    std::string badTable = Elf(false, false, Note(false, "QvVersion", 1, good));
    badTable[0x20] = '\x7f'; // the section table now lies far beyond the end
    WriteFile(dir / "table-outside", badTable);
    std::string badEntry = Elf(true, false, Note(false, "QvVersion", 1, good));
    badEntry[0x3A] = 8; // section entries too small to hold a section
    WriteFile(dir / "entry-too-small", badEntry);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // ENOENT for a missing path, ENOEXEC where the file is no usable ELF image, and ENODATA where
    // the image is readable but holds no matching, complete version note.
    const std::pair<const char*, int> cases[] = {
        {"missing", ENOENT},          {"text", ENOEXEC},
        {"empty", ENOEXEC},           {"fifo", ENOEXEC},
        {"other-owner", ENODATA},     {"other-type", ENODATA},
        {"short-data", ENODATA},      {"huge-data-size", ENODATA},
        {"section-outside", ENODATA}, {"table-outside", ENOEXEC},
        {"entry-too-small", ENOEXEC},
    };
    for (const auto& [name, err] : cases)
        EXPECT_EQ(ReadError(dir / name), err) << name;
    // A directory is refused with EISDIR.
    EXPECT_EQ(ReadError(dir.Path()), EISDIR);
}

TEST(VersionNoteReader, TruncatedFilesNeverGiveAWrongVersion)
{
    TempDir dir;
    const fs::path copy = dir / "module.so";
    const std::string bytes = ReadFile(QV_VERSION_FIXTURE);
    WriteFile(copy, bytes);
    // Tries every length from one byte short of the full size down to empty; each cut must either
    // fail or still yield the fixture's version.
    for (size_t size = bytes.size(); size-- > 0;) {
        ASSERT_EQ(::truncate(copy.c_str(), static_cast<off_t>(size)), 0);
        Parts parts{};
        // Without its section table the file may still show the note segment.
        if (platform::ReadVersionNote(copy, parts)) {
            ASSERT_EQ(parts, (Parts{2, 31, 400, 65534})) << size;
        }
    }
}
