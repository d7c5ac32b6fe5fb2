// tools/unzippkg against `unzip -q` on the same 64 MiB package, both run as
// processes the way the updater runs its unpacking tool. Wall time counts:
// the work happens in the child processes.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

// posix_spawnp takes the environment explicitly; environ hands this process's own to the children.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Eight files of 8 MiB each.
constexpr size_t kFileBytes = size_t{8} << 20;
constexpr int kFiles = 8; // 64 MiB unpacked

// Firmware-like content: stretches of noise between repeated tables, so the
// package compresses to roughly half.
std::string Content(unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::string s(kFileBytes, '\0');
    // Alternating 4 KiB stretches: even ones are random, odd ones repeat every 512 bytes (a
    // constant plus the offset within 512), which the compressor can shrink.
    for (size_t i = 0; i < s.size(); i += 8) {
        const uint64_t v = (i / 4096) % 2 == 0 ? rng() : 0x0123456789abcdefULL + (i % 512);
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

class Package {
public:
    Package()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvbench.XXXXXX";
        // std::string::data() is writable and NUL-terminated, so mkdtemp can fill in the XXXXXX
        // directly.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        std::vector<std::string> contents;
        for (int i = 0; i < kFiles; ++i)
            contents.push_back(Content(static_cast<unsigned>(i)));
        int error = 0;
        zip_t* za = zip_open(Zip().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (za == nullptr)
            throw std::runtime_error("zip_open failed");
        for (int i = 0; i < kFiles; ++i) {
            // With freep 0 libzip does not take the buffers; it reads them when the archive is
            // written at zip_close, so contents must outlive that call.
            zip_source_t* src = zip_source_buffer(za, contents[i].data(), contents[i].size(), 0);
            // Files 0 to 3 go under data/, files 4 to 7 under x64/data/.
            const std::string name = (i < 4 ? "data/fw" : "x64/data/fw") + std::to_string(i) + ".bin";
            if (src == nullptr || zip_file_add(za, name.c_str(), src, 0) < 0)
                throw std::runtime_error("zip_file_add failed");
        }
        if (zip_close(za) != 0)
            throw std::runtime_error("zip_close failed");
    }
    ~Package()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path Zip() const { return m_dir / "package.zip"; }
    fs::path Destination() const { return m_dir / "plugin"; }

private:
    fs::path m_dir;
};

const Package& ThePackage()
{
    // Built once, on the first benchmark's first call, outside any timed loop.
    static const Package package;
    return package;
}

bool Run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // The argument strings are not changed; the cast only meets the char* array the call expects.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] and returns non-zero when the child cannot be
    // started.
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    // Success only for a normal exit with status 0; a signal or any other status counts as
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunUnpacker(benchmark::State& state, const std::vector<std::string>& argv)
{
    const Package& package = ThePackage();
    for (auto _ : state) {
        if (!Run(argv))
            state.SkipWithError("the unpacker failed");
        state.PauseTiming();
        // Removing the unpacked folder between runs, outside the timing, gives every run an empty
        // destination.
        fs::remove_all(package.Destination());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
    // Compressed package size in MiB, beside bytes processed, which counts the 64 MiB unpacked.
    state.counters["zip_MiB"] = static_cast<double>(fs::file_size(package.Zip())) / (1 << 20);
}

void BM_UnzipPkg(benchmark::State& state)
{
    RunUnpacker(state, {QV_UNZIPPKG, ThePackage().Zip().string(), ThePackage().Destination().string()});
}

void BM_UnzipQ(benchmark::State& state)
{
    RunUnpacker(state, {"unzip", "-q", ThePackage().Zip().string(), "-d", ThePackage().Destination().string()});
}

} // namespace

BENCHMARK(BM_UnzipQ)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_UnzipPkg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_MAIN();
