#include "tables/ScrambleTableFile.h"

#include "platform/FileAccess.h"
#include "tables/TableKey.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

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

// Only a regular file that is still the one this routine opened goes away:
// an output such as /dev/full or a path that was replaced meanwhile stays.
void RemoveOutput(const std::filesystem::path& path, const platform::FileFacts& opened)
{
    if (opened.type != platform::EntryType::File)
        return;
    const auto now = platform::FactsOf(path, platform::Links::DoNotFollow);
    if (now && now->type == platform::EntryType::File && now->IsSameFileAs(opened))
        (void)platform::RemoveFileIfPresent(path);
}

} // namespace

int ScrambleTableFile(const std::filesystem::path& inputPath, const std::filesystem::path& outputPath)
{
    const platform::UniqueFd in = platform::OpenForReading(inputPath);
    const std::optional<platform::FileFacts> inFacts = in.Get() >= 0 ? platform::FactsOf(in) : std::nullopt;
    if (!inFacts)
        return 1;

    // Not truncated on open: the output may turn out to be the input itself.
    platform::FileFacts outFacts;
    platform::UniqueFd out = platform::OpenForWriting(outputPath, &outFacts);
    if (out.Get() < 0)
        return 1;
    if (inFacts->IsSameFileAs(outFacts)) {
        errno = EINVAL;
        return 1;
    }

    const auto fail = [&] {
        const int saved = errno;
        RemoveOutput(outputPath, outFacts);
        errno = saved;
        return 1;
    };

    if (outFacts.type == platform::EntryType::File && !platform::Truncate(out))
        return fail();

    const uint8_t* key = TheKeyStream().bytes.data();
    const auto buffer = std::make_unique<uint8_t[]>(kBlockBytes);
    size_t keyPos = 0;
    for (;;) {
        const ssize_t n = platform::ReadSome(in.Get(), buffer.get(), kBlockBytes);
        if (n < 0)
            return fail();
        if (n == 0)
            break;
        const auto size = static_cast<size_t>(n);
        XorBlock(buffer.get(), size, key + keyPos);
        keyPos = (keyPos + size) % kTableKeyCycle;
        if (!platform::WriteAll(out.Get(), buffer.get(), size))
            return fail();
    }
    if (!out.Close())
        return fail();
    return 0;
}
