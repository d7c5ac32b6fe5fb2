#include "tables/ScrambleTableFile.h"

#include "platform/UniqueFd.h"
#include "tables/TableKey.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A whole number of key cycles, so that full reads keep every block starting
// at the same key position and the XOR runs over whole words.
constexpr size_t kBlockBytes = kTableKeyCycle * 256;

// The key stream repeated far enough that a block starting at any key
// position finds its whole stream in one contiguous run.
struct KeyStream {
    std::array<uint8_t, kTableKeyCycle + kBlockBytes> bytes;
    KeyStream()
    {
        const std::string_view key = TableKey();
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(key[i % kTableKeyCycle]);
    }
};

const KeyStream& TheKeyStream()
{
    static const KeyStream stream;
    return stream;
}

void XorBlock(uint8_t* data, size_t size, const uint8_t* key)
{
    size_t i = 0;
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t d;
        uint64_t k;
        std::memcpy(&d, data + i, sizeof d);
        std::memcpy(&k, key + i, sizeof k);
        d ^= k;
        std::memcpy(data + i, &d, sizeof d);
    }
    for (; i < size; ++i)
        data[i] ^= key[i];
}

ssize_t ReadSome(int fd, uint8_t* buf, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Only a regular file that is still the one this routine opened goes away:
// an output such as /dev/full or a path that was replaced meanwhile stays.
void RemoveOutput(const std::filesystem::path& path, const struct stat& opened)
{
    struct stat now {};
    if (S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && SameFile(now, opened))
        ::unlink(path.c_str());
}

} // namespace

int ScrambleTableFile(const std::filesystem::path& inputPath, const std::filesystem::path& outputPath)
{
    platform::UniqueFd in(::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat inStat {};
    if (in.Get() < 0 || ::fstat(in.Get(), &inStat) != 0)
        return 1;

    // Not truncated on open: the output may turn out to be the input itself.
    platform::UniqueFd out(::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    struct stat outStat {};
    if (out.Get() < 0 || ::fstat(out.Get(), &outStat) != 0)
        return 1;
    if (SameFile(inStat, outStat)) {
        errno = EINVAL;
        return 1;
    }

    const auto fail = [&] {
        const int saved = errno;
        RemoveOutput(outputPath, outStat);
        errno = saved;
        return 1;
    };

    if (S_ISREG(outStat.st_mode) && ::ftruncate(out.Get(), 0) != 0)
        return fail();

    const uint8_t* key = TheKeyStream().bytes.data();
    const auto buffer = std::make_unique<uint8_t[]>(kBlockBytes);
    size_t keyPos = 0;
    for (;;) {
        const ssize_t n = ReadSome(in.Get(), buffer.get(), kBlockBytes);
        if (n < 0)
            return fail();
        if (n == 0)
            break;
        const auto size = static_cast<size_t>(n);
        XorBlock(buffer.get(), size, key + keyPos);
        keyPos = (keyPos + size) % kTableKeyCycle;
        if (!WriteAll(out.Get(), buffer.get(), size))
            return fail();
    }
    if (!out.Close())
        return fail();
    return 0;
}
