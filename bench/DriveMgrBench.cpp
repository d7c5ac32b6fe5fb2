// DriveMgr over 8 to 64 simulated drives: CreateInstance (one scan: serial
// page and unit queries per disk) and then, for every drive, the queries the
// controller makes of the current drive (serial key, firmware revision, lock
// state, volumes). "per_drive" is the time of the whole sequence divided by
// the number of drives; it stays flat when the work grows linearly.
//
// The drives are simulated, so this measures the drive code, the device tree
// and the simulated transport, not a bus: a real drive takes milliseconds
// per command.
#include "SimDrives.h"
#include "drives/DriveMgr.h"
#include "platform/sim/SimScenario.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>

namespace {

void DriveMgrScanAndQueries(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto backend = SimDrivesBehindOneHub(count, "lock=unlocked");
    const std::vector<std::string> prefixes = {"USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN"};
    const std::vector<std::string> names = backend->Tree().DiskNames();
    std::vector<std::string> keys;
    for (auto _ : state) {
        DriveMgr::CreateInstance(prefixes, *backend);
        DriveMgr& manager = DriveMgr::Instance();
        manager.GetDriveKeys(keys);
        if (static_cast<int>(keys.size()) != count)
            state.SkipWithError("the scan did not find every drive");
        for (const std::string& key : keys) {
            manager.SetCurrentDrive(key);
            benchmark::DoNotOptimize(manager.CurrentSerialKey());
            benchmark::DoNotOptimize(manager.CurrentFirmwareRevision());
            benchmark::DoNotOptimize(manager.IsDriveLocked());
            benchmark::DoNotOptimize(manager.CurrentVolumeLetters());
        }
        DriveMgr::DeleteInstance();
        // The simulated drives keep every command they were sent; empty
        // those logs outside the measurement so memory stays flat.
        state.PauseTiming();
        for (const std::string& name : names)
            backend->Tree().Drive(name)->ClearLog();
        state.ResumeTiming();
    }
    state.counters["drives"] = count;
    state.counters["per_drive"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(DriveMgrScanAndQueries)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
