// One firmware update through the reference update module on a simulated
// drive: the module's whole run (its control thread started, DllDataInit and
// DllUpdate sent, until its DllReadyForUnload arrives) against the part of
// it spent sending the image (from the first progress report to the last).
// Loading the library happens once per program and is reported on its own
// (load_ms). The simulated clock makes the module's
// waits for the drive instant, so what remains is the program's and the
// module's own work: reading and checking the image, the command path
// through the host table and the simulated transport, the bridge's checks.
#include "RefImage.h"
#include "controller/ModuleHostServices.h"
#include "controller/UpdateModuleHost.h"
#include "framework/CQvFwUpdMsg.h"
#include "platform/sim/SimScenario.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Mailbox {
    std::mutex mutex;
    std::condition_variable posted;
    QvFwUpdMsgHeader* record = nullptr;
    std::optional<Clock::time_point> transferStart;
    std::optional<Clock::time_point> transferEnd;
};

Mailbox& TheMailbox()
{
    static Mailbox mailbox;
    return mailbox;
}

int Post(uintptr_t, uint32_t, void* record, uintptr_t)
{
    Mailbox& box = TheMailbox();
    std::lock_guard lock(box.mutex);
    box.record = static_cast<QvFwUpdMsgHeader*>(record);
    box.posted.notify_all();
    return 1;
}

void Progress(uint64_t done, uint64_t total)
{
    Mailbox& box = TheMailbox();
    std::lock_guard lock(box.mutex);
    if (done == 0)
        box.transferStart = Clock::now();
    if (done == total)
        box.transferEnd = Clock::now();
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_ModuleFlash(benchmark::State& state)
{
    const size_t payload = static_cast<size_t>(state.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv-flash-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path imageFile = folder / "Travelkin-1020.img";
    {
        const std::vector<uint8_t> image =
            qvref::BuildImage(qvref::SampleDriveImageInfo(1020), qvref::SamplePayload(payload));
        std::ofstream(imageFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    std::string error;
    std::unique_ptr<platform::SimBackend> backend =
        platform::ParseSimScenario("device d vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
                                   "disk tk device=d serial=QV-ABC123\n",
                                   "bench.scn", error);
    QvFwChannelValues channel{0xC001, 0xC002, 0x7E57, 1, nullptr};
    const std::vector<std::string> instanceIds;
    UpdateModuleHost host(channel, instanceIds, backend.get());
    ModuleHostServices::SetWindowPoster(&Post);
    ModuleHostServices::SetProgressSink(&Progress);
    const Clock::time_point loadStart = Clock::now();
    if (!host.LoadBrDll(QV_PLUGIN_DIR, QV_REF_MODULE_FILE) || !host.InterfaceVersionMatchesDLL()) {
        state.SkipWithError("the reference module cannot be loaded");
        return;
    }
    const double loadMs = Ms(Clock::now() - loadStart);

    ModuleUpdateData data;
    data.productName = "Travelkin";
    data.serialNumber = "ABC123";
    data.productId = 0x2001;
    data.vendorId = 0xF1A0;
    data.firmwareVersion = 1019;
    data.firmwareFile = imageFile.string();

    double transferMs = 0;
    double totalMs = 0;
    int failures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        backend->Tree().Drive("tk")->ClearLog();
        Mailbox& box = TheMailbox();
        {
            std::lock_guard lock(box.mutex);
            box.record = nullptr;
            box.transferStart.reset();
            box.transferEnd.reset();
        }
        state.ResumeTiming();

        const Clock::time_point start = Clock::now();
        const QvModuleThreadObject* thread = host.StartDllControlThread();
        if (thread == nullptr || !host.SendDllDataInitToDll()) {
            state.SkipWithError("the module did not start");
            break;
        }
        if (!host.SendDllUpdateToDll(data)) {
            state.SkipWithError("DllUpdate was not delivered");
            break;
        }
        QvFwUpdMsgHeader* record = nullptr;
        std::optional<Clock::time_point> transferStart;
        std::optional<Clock::time_point> transferEnd;
        {
            std::unique_lock lock(box.mutex);
            box.posted.wait(lock, [&box] { return box.record != nullptr; });
            record = box.record;
            transferStart = box.transferStart;
            transferEnd = box.transferEnd;
        }
        const Clock::time_point end = Clock::now();

        state.PauseTiming();
        const auto* ready = reinterpret_cast<const QvFwMsgDllReadyForUnloadRecord*>(record);
        if (ready->m_resultCode != 18)
            ++failures;
        totalMs += Ms(end - start);
        if (transferStart && transferEnd)
            transferMs += Ms(*transferEnd - *transferStart);
        (void)host.ReleaseDllMsg(CQvFwUpdMsg::FromRecord(record));
        (void)host.FinishModuleRun(thread->m_hThread);
        // Each run starts from the drive as it came back from the last one.
        backend->SimTime().SleepMs(5000);
        state.ResumeTiming();
    }
    ModuleHostServices::SetProgressSink({});
    ModuleHostServices::SetWindowPoster(nullptr);
    std::filesystem::remove_all(folder);

    const double runs = static_cast<double>(state.iterations());
    state.counters["transfer_ms"] = transferMs / runs;
    state.counters["module_ms"] = totalMs / runs;
    state.counters["transfer_share"] = totalMs > 0 ? transferMs / totalMs : 0;
    state.counters["load_ms"] = loadMs;
    state.counters["failed_runs"] = failures;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(payload));
}

} // namespace

BENCHMARK(BM_ModuleFlash)->Arg(1 << 20)->Arg(8 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
