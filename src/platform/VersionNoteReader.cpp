/*
 * Finds a version note in an ELF file by reading the file with pread only. ReadVersionNote checks
 * the header and takes the word size and byte order from it into an ElfLayout. It then uses
 * NoteAreas to collect the file ranges of note sections, followed by those of note segments.
 * FindVersionNote walks the notes of each range until one matches both owner and type. Every read
 * goes through ReadAt, which refuses any range beyond the size fstat reported, and each failure
 * path sets errno before returning false.
 */
#include "platform/VersionNoteReader.h"

#include "platform/UniqueFd.h"
#include "platform/version_note.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Note areas are tiny; anything larger is not where a version stamp lives,
// and a damaged size field must not make us read a whole file into memory.
constexpr std::uint64_t kMaxNoteArea = 1u << 20;
// Bounds the bytes of one section or segment table: the header's 16-bit count and entry size could
// otherwise ask for up to about 4 GiB.
constexpr std::uint64_t kMaxHeaderTable = 4u << 20;

// Reads numbers of either word size and byte order out of a byte buffer.
struct ElfLayout {
    bool is64 = false;
    bool bigEndian = false;

    // Builds the number from width bytes, most significant first: big-endian takes them in order,
    // little-endian from the end. Bytes 01 02 with width 2 give 0x0102 big-endian and 0x0201
    // little-endian. The caller must keep offset + width within buf.
    std::uint64_t Read(const std::vector<unsigned char>& buf, std::size_t offset, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t at = bigEndian ? offset + i : offset + width - 1 - i;
            value = (value << 8) | buf[at];
        }
        return value;
    }
    std::size_t WordWidth() const { return is64 ? 8 : 4; }
};

// Fills out with exactly size bytes from offset, or returns false. Comparing size with fileSize -
// offset keeps offset + size from overflowing. Short reads are continued and EINTR retried, and a
// read of 0 (such as a file that shrank) fails instead of looping.
bool ReadAt(int fd, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize, std::vector<unsigned char>& out)
{
    if (offset > fileSize || size > fileSize - offset)
        return false;
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t Align4(std::uint64_t n)
{
    // Note owners and data are padded to 4 bytes: 5 becomes 8, and 8 stays 8.
    return (n + 3) & ~std::uint64_t{3};
}

// Walks the notes of one note area; true when the version note is among them.
bool FindVersionNote(const ElfLayout& elf, const std::vector<unsigned char>& area, std::array<std::uint16_t, 4>& parts)
{
    static constexpr char kOwner[] = QV_VERSION_NOTE_OWNER;
    std::uint64_t pos = 0;
    // Each note starts with a 12-byte header (owner size, data size, type); a tail shorter than
    // that ends the walk.
    while (area.size() - pos >= 12) {
        const std::uint64_t ownerSize = elf.Read(area, pos, 4);
        const std::uint64_t dataSize = elf.Read(area, pos + 4, 4);
        const std::uint64_t type = elf.Read(area, pos + 8, 4);
        const std::uint64_t ownerAt = pos + 12;
        const std::uint64_t dataAt = ownerAt + Align4(ownerSize);
        if (dataAt > area.size() || Align4(dataSize) > area.size() - dataAt)
            return false; // a damaged note: nothing after it can be trusted
        // The owner size must count the terminating NUL, as sizeof does. The first 8 data bytes
        // are read as four 16-bit parts in the file's byte order.
        if (type == QV_VERSION_NOTE_TYPE && ownerSize == sizeof kOwner && dataSize >= 8 &&
            std::memcmp(area.data() + ownerAt, kOwner, sizeof kOwner) == 0) {
            for (std::size_t i = 0; i < 4; ++i)
                parts[i] = static_cast<std::uint16_t>(elf.Read(area, static_cast<std::size_t>(dataAt) + 2 * i, 2));
            return true;
        }
        pos = dataAt + Align4(dataSize);
    }
    return false;
}

struct Table {
    std::uint64_t offset, count, entrySize;
};

// Reads a header table (sections or segments) and returns the file areas of
// the entries of one type; false when the table lies outside the file.
struct EntryLayout {
    std::size_t size, typeAt, offsetAt, sizeAt;
    std::uint64_t noteType;
};

bool NoteAreas(int fd, std::uint64_t fileSize, const ElfLayout& elf, const Table& table, const EntryLayout& entry,
               std::vector<std::pair<std::uint64_t, std::uint64_t>>& areas)
{
    // A zero count or offset means the file has no such table, which is not an error.
    if (table.count == 0 || table.offset == 0)
        return true;
    // Entries narrower than the fields read below would put those reads beyond the entry.
    if (table.entrySize < entry.size || table.count * table.entrySize > kMaxHeaderTable)
        return false;
    std::vector<unsigned char> buf;
    if (!ReadAt(fd, table.offset, table.count * table.entrySize, fileSize, buf))
        return false;
    for (std::uint64_t i = 0; i < table.count; ++i) {
        const std::size_t e = static_cast<std::size_t>(i * table.entrySize);
        if (elf.Read(buf, e + entry.typeAt, 4) != entry.noteType)
            continue;
        // Offset and size are word-wide: 8 bytes in 64-bit files, 4 in 32-bit ones.
        areas.emplace_back(elf.Read(buf, e + entry.offsetAt, elf.WordWidth()),
                           elf.Read(buf, e + entry.sizeAt, elf.WordWidth()));
    }
    return true;
}

} // namespace

// When open or fstat fails, errno is left as they set it.
bool ReadVersionNote(const std::filesystem::path& file, std::array<std::uint16_t, 4>& parts)
{
    // O_NONBLOCK: a FIFO put in the file's place must not hang the caller.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENOEXEC;
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    std::vector<unsigned char> header;
    // Reads the 64-byte header of a 64-bit file, falling back to the 52-byte header of a 32-bit
    // file when the file is shorter than 64 bytes.
    if (!ReadAt(fd.Get(), 0, 64, fileSize, header) && !ReadAt(fd.Get(), 0, 52, fileSize, header)) {
        errno = ENOEXEC;
        return false;
    }
    ElfLayout elf;
    if (std::memcmp(header.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        (header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2)) {
        errno = ENOEXEC;
        return false;
    }
    elf.is64 = header[4] == 2;
    elf.bigEndian = header[5] == 2;
    if (elf.is64 && header.size() < 64) {
        errno = ENOEXEC;
        return false;
    }

    Table sections{}, segments{};
    if (elf.is64) {
        // Program and section header table offsets, entry counts and entry sizes, taken from their
        // standard ELF header positions for each class.
        segments = {elf.Read(header, 0x20, 8), elf.Read(header, 0x38, 2), elf.Read(header, 0x36, 2)};
        sections = {elf.Read(header, 0x28, 8), elf.Read(header, 0x3C, 2), elf.Read(header, 0x3A, 2)};
    } else {
        segments = {elf.Read(header, 0x1C, 4), elf.Read(header, 0x2C, 2), elf.Read(header, 0x2A, 2)};
        sections = {elf.Read(header, 0x20, 4), elf.Read(header, 0x30, 2), elf.Read(header, 0x2E, 2)};
    }

    // Note sections first; note segments cover files stripped of their
    // section table.
    constexpr std::uint64_t kSectionNote = 7, kSegmentNote = 4;
    // Entry size, then the positions of type, file offset and size within section and program
    // header entries of each class.
    const EntryLayout sectionEntry =
        elf.is64 ? EntryLayout{64, 4, 24, 32, kSectionNote} : EntryLayout{40, 4, 16, 20, kSectionNote};
    const EntryLayout segmentEntry =
        elf.is64 ? EntryLayout{56, 0, 8, 32, kSegmentNote} : EntryLayout{32, 0, 4, 16, kSegmentNote};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;
    const bool tablesOk = NoteAreas(fd.Get(), fileSize, elf, sections, sectionEntry, areas) &&
                          NoteAreas(fd.Get(), fileSize, elf, segments, segmentEntry, areas);
    if (!tablesOk) {
        errno = ENOEXEC;
        return false;
    }
    // An area that is too large or lies outside the file is skipped rather than failing the call.
    // The first matching note wins, and sections come before segments.
    for (const auto& [offset, size] : areas) {
        std::vector<unsigned char> area;
        if (size > kMaxNoteArea || !ReadAt(fd.Get(), offset, size, fileSize, area))
            continue;
        if (FindVersionNote(elf, area, parts))
            return true;
    }
    errno = ENODATA;
    return false;
}

} // namespace platform
