// Reading a generated device table of 10,000 Device entries with CDevTblMgr
// (parse, checks, the entries kept in the table) against expat alone with
// empty callbacks on the same file in the same run. The reader should stay
// within 1.5 times the raw parse.
#include "DeviceTableFile.h"

#include "tables/DevTblMgr.h"

#include <benchmark/benchmark.h>

using bench_support::DeviceTableFile;
using bench_support::kDevices;
using bench_support::ParseRaw;

namespace {

void BM_RawExpat(benchmark::State& state)
{
    const DeviceTableFile& file = DeviceTableFile::Get();
    for (auto _ : state)
        ParseRaw(state, XML_ParserCreate(nullptr), file.Path());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

void BM_DevTblMgr(benchmark::State& state)
{
    const DeviceTableFile& file = DeviceTableFile::Get();
    for (auto _ : state) {
        const CDevTblMgr table(file.Path());
        const CDeviceEntry* last = table.Find(kDevices - 1);
        if (table.Entries().size() != kDevices || last == nullptr || last->m_devicePluginFileUrlWin.empty())
            state.SkipWithError("the table was not read whole");
        benchmark::DoNotOptimize(last);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

} // namespace

BENCHMARK(BM_RawExpat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevTblMgr)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
