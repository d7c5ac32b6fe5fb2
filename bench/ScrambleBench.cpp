// ScrambleTableFile against a plain buffered copy of the same 64 MiB file:
// the XOR should cost little next to moving the bytes.
#include "tables/ScrambleTableFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 64 MiB, a multiple of 8, so the fill loop below covers every byte.
constexpr size_t kFileBytes = size_t{64} << 20;

class BenchFiles {
public:
    // Makes a private folder under TMPDIR (or /tmp when it is unset or empty) and writes the input
    // file into it.
    BenchFiles()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvbench.XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
        // pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = buf.data();
        std::vector<char> data(kFileBytes);
        // A fixed seed gives the same random input on every run of the program.
        std::mt19937_64 rng(42);
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        FILE* f = std::fopen(Input().c_str(), "wb");
        if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
            throw std::runtime_error("cannot write the bench input");
    }
    ~BenchFiles()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        fs::remove_all(m_dir, ec);
    }
    fs::path Input() const { return m_dir / "input.bin"; }
    fs::path Output() const { return m_dir / "output.bin"; }

private:
    fs::path m_dir;
};

const BenchFiles& Files()
{
    // Built on first use, inside a benchmark but before its timed loop, so the input is written
    // once and shared by both benchmarks.
    static const BenchFiles files;
    return files;
}

bool BufferedCopy(const fs::path& from, const fs::path& to)
{
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr)
        return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buf(size_t{64} << 10);
    bool ok = true;
    size_t n;
    // After a failed write the short-circuit skips further writes, but reading still goes on to
    // the end.
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        ok = ok && std::fwrite(buf.data(), 1, n, out) == n;
    // fread returning 0 means end of file or a read error; ferror tells the two apart.
    ok = !std::ferror(in) && ok;
    std::fclose(in);
    // Closing flushes the buffered tail, so a failed close counts as a failed copy.
    return std::fclose(out) == 0 && ok;
}

void BM_BufferedCopy(benchmark::State& state)
{
    const BenchFiles& files = Files();
    for (auto _ : state) {
        if (!BufferedCopy(files.Input(), files.Output()))
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_ScrambleTableFile(benchmark::State& state)
{
    const BenchFiles& files = Files();
    for (auto _ : state) {
        // Any non-zero result is taken as failure; each run overwrites the same output file.
        if (ScrambleTableFile(files.Input(), files.Output()) != 0)
            state.SkipWithError("scramble failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

} // namespace

BENCHMARK(BM_BufferedCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScrambleTableFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
