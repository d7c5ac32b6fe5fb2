// The first drive scan (DriveEnumerationScan) over simulated systems of 1 to
// 256 of the maker's USB devices, each with a disk and a volume behind a hub.
// With one device the scan goes on to the drive manager's refresh and the
// drive's serial and revision queries; with more it stops after counting
// (AppStMultipleDrives), so from 16 devices on the figure is the walk over
// the device tree: reading the tree, the id rules, one product-table lookup
// and one log line per device. "per_device" is the scan's time divided by
// the number of devices; it stays flat when the walk grows linearly.
//
// The devices are simulated, so this measures the scan's own work and the
// log file, not a bus.
#include "SimDrives.h"
#include "controller/DriveScanner.h"
#include "drives/BrickedDriveStore.h"
#include "drives/DriveMgr.h"
#include "framework/ApplicationLog.h"
#include "platform/sim/SimScenario.h"
#include "tables/PidTblMgr.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A folder for the log, the table and the record store, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() : m_path(fs::temp_directory_path() / ("drive-scan-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

void DriveEnumerationScan(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ScratchFolder scratch;
    ApplicationLog::CreateInstance((scratch.Path() / "logs").string(), "bench.log");
    {
        std::ofstream table(scratch.Path() / "pidtable.xml");
        table << "<?xml version=\"1.0\"?>\n<ProductIdTable><Device><ProductID>2001</ProductID>"
                 "<VendorID>F1A0</VendorID><ProductName>QV Travelkin</ProductName>"
                 "<ProductNameStrId>IDS_2001</ProductNameStrId>"
                 "<DiskInstanceId>USBSTOR\\DISK&amp;VEN_QV&amp;PROD_TRAVELKIN</DiskInstanceId></Device>"
                 "</ProductIdTable>";
    }
    const CPidTblMgr table(scratch.Path() / "pidtable.xml");
    auto backend = SimDrivesBehindOneHub(count);
    DriveMgr::CreateInstance(table.InstanceIds(), *backend);
    DriveScanFields fields;
    BrickedDriveStore store(scratch.Path() / "DriveDataStore.ini", fields);
    store.InitDriveDataFields();
    DriveScanner scanner(
        fields, *backend, [&table] { return &table; }, scratch.Path() / "pidtable.plain", store, [] {});
    const DriveScanState expected =
        count == 1 ? DriveScanState::AppStDownloadDevTable : DriveScanState::AppStMultipleDrives;
    const std::vector<std::string> disks = backend->Tree().DiskNames();

    for (auto _ : state) {
        if (scanner.DriveEnumerationScan() != expected) {
            state.SkipWithError("the scan did not reach the expected state");
            break;
        }
        // Keep the simulated drives' command logs and the log file from
        // growing without bound, outside the measurement.
        state.PauseTiming();
        for (const std::string& name : disks)
            backend->Tree().Drive(name)->ClearLog();
        std::ofstream(scratch.Path() / "logs" / "bench.log", std::ios::trunc);
        state.ResumeTiming();
    }
    state.counters["devices"] = count;
    state.counters["per_device"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    DriveMgr::DeleteInstance();
    ApplicationLog::DeleteInstance();
}

} // namespace

BENCHMARK(DriveEnumerationScan)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
