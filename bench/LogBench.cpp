// Lines per second through ApplicationLog::Write into a log five folders
// deep, beside the least any line costs when no handle is kept between
// lines: open with O_APPEND, one write, close.
#include "framework/ApplicationLog.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string kText(100, 'x');

// A folder of the benchmark's own, removed when it ends.
class Scratch {
public:
    Scratch() : m_path(fs::temp_directory_path() / ("log-bench-" + std::to_string(::getpid()))) {}
    ~Scratch() { fs::remove_all(m_path); }
    fs::path LogFolder() const { return m_path / "data" / "Quillvane" / "logs" / "QV Firmware Updater" / "bench"; }

private:
    fs::path m_path;
};

void BM_ApplicationLogWrite(benchmark::State& state)
{
    const Scratch scratch;
    ApplicationLog::CreateInstance(scratch.LogFolder().string(), "bench.log");
    for (auto _ : state)
        ApplicationLog::Instance().Write(kText);
    ApplicationLog::DeleteInstance();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplicationLogWrite);

void BM_BareOpenAppendClose(benchmark::State& state)
{
    const Scratch scratch;
    fs::create_directories(scratch.LogFolder());
    const std::string path = (scratch.LogFolder() / "bench.log").string();
    const std::string line = "13-Dec-2026 10:00:00 AM> " + kText + "\n";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareOpenAppendClose);

} // namespace

BENCHMARK_MAIN();
