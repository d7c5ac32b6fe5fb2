// A whole unattended update as the demo runs it: the installed console front
// end against the sample download-server tree (served by qv-sampleserver on
// 127.0.0.1) and the simulated drive of normal.scn. Every run starts from a
// fresh installation (no kept tables, module or image), so it downloads
// everything. Measured from the program's own output, as a user sees it:
//   welcome_ms  start of the process to the welcome panel (start-up checks,
//               product-id table download)
//   update_ms   the Update answer to the closing panel (second scan, module
//               load and start, the flash, the drive's return, the module's
//               exit)
//   verdict_to_close_ms  the module's verdict handled by the controller (its
//               "Received DLL Return Code" log line, watched every
//               millisecond) to the closing panel: the module's exit
//   peak_rss_kib the process's peak resident set (wait4)
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, const std::vector<std::string>& extraEnv = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e != nullptr; ++e)
        envText.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The sample server, running for the whole benchmark.
class SampleServer {
public:
    explicit SampleServer(const fs::path& folder)
    {
        m_portFile = folder / "server.port";
        m_log = folder / "server.log";
        const int out = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        m_pid = Spawn({QV_SAMPLESERVER, "--port-file", m_portFile.string(), QV_SAMPLE_SERVER_DIR}, out);
        ::close(out);
        for (int i = 0; i < 400 && m_pid > 0 && !fs::exists(m_portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream(m_portFile) >> m_port;
    }
    ~SampleServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    fs::path m_portFile;
    fs::path m_log;
};

struct RunFigures {
    double welcomeMs = 0;
    double updateMs = 0;
    double verdictToCloseMs = 0;
    long peakRssKib = 0;
    bool updated = false;
};

// Watches the program's log for the line that says the controller took the
// module's verdict, and notes when it appeared.
class VerdictWatch {
public:
    explicit VerdictWatch(fs::path dataFolder) : m_folder(std::move(dataFolder)), m_thread([this] { Watch(); }) {}
    ~VerdictWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    std::optional<Clock::time_point> Seen() const { return m_seen; }

private:
    void Watch()
    {
        while (!m_stop && !m_seen) {
            std::error_code ignored;
            if (fs::exists(m_folder, ignored)) {
                for (const auto& entry : fs::recursive_directory_iterator(m_folder, ignored)) {
                    if (entry.path().extension() != ".log")
                        continue;
                    std::ifstream in(entry.path());
                    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    if (text.find("Received DLL Return Code") != std::string::npos)
                        m_seen = Clock::now();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    fs::path m_folder;
    std::atomic<bool> m_stop{false};
    std::optional<Clock::time_point> m_seen;
    std::thread m_thread;
};

std::optional<RunFigures> RunOnce(const fs::path& install, const fs::path& data)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const Clock::time_point start = Clock::now();
    const pid_t pid =
        Spawn({(install / "qv-fwupdater").string(), "--yes"}, pipeFds[1], {"QV_COMMON_APPDATA=" + data.string()});
    ::close(pipeFds[1]);
    if (pid <= 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    RunFigures figures;
    std::optional<Clock::time_point> welcome, update, finished, verdict;
    auto watch = std::make_unique<VerdictWatch>(data);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        const Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<size_t>(n));
        if (!welcome && pending.find("== Welcome") != std::string::npos)
            welcome = now;
        if (!update && pending.find("-> Update") != std::string::npos)
            update = now;
        if (!finished && pending.find("== Finished") != std::string::npos)
            finished = now;
    }
    ::close(pipeFds[0]);
    verdict = watch->Seen();
    watch.reset();
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!welcome || !update || !finished || !verdict)
        return std::nullopt;
    figures.verdictToCloseMs = Ms(*finished - *verdict);
    figures.welcomeMs = Ms(*welcome - start);
    figures.updateMs = Ms(*finished - *update);
    figures.peakRssKib = usage.ru_maxrss;
    figures.updated = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

void BM_EndToEndUpdate(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("the updater needs administrator rights (root)");
        return;
    }
    const fs::path folder = fs::temp_directory_path() / ("qv-e2e-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path install = folder / "install";
    fs::create_directories(install);
    fs::copy_file(QV_FWUPDATER, install / "qv-fwupdater");
    SampleServer server(folder);
    if (server.Port() == 0) {
        state.SkipWithError("the sample server did not start");
        return;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    double welcome = 0;
    double update = 0;
    double verdictToClose = 0;
    long peakRss = 0;
    int failures = 0;
    for (auto _ : state) {
        // A fresh installation: nothing kept from the run before.
        fs::remove_all(install / "Ref");
        fs::remove_all(folder / "data");
        fs::create_directories(install / "Ref");
        fs::copy_file(QV_UNZIPPKG, install / "Ref" / "unzippkg");
        std::ofstream(install / "Ref" / "UpdaterConfig.ini")
            << "[FW Updater]\nServerURL=" << base << "/fwupdater\nConnectivityCheckUrl=" << base
            << "/\nUpdaterFileName=qv-fwupdater\nUnzipPluginExe=unzippkg\nDeviceBackend=sim\nSimScenario="
            << QV_SCENARIO_DIR << "/normal.scn\n";

        const Clock::time_point start = Clock::now();
        const std::optional<RunFigures> run = RunOnce(install, folder / "data");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!run) {
            state.SkipWithError("a run did not reach the closing panel");
            break;
        }
        welcome += run->welcomeMs;
        update += run->updateMs;
        verdictToClose += run->verdictToCloseMs;
        peakRss = std::max(peakRss, run->peakRssKib);
        failures += run->updated ? 0 : 1;
    }
    fs::remove_all(folder);
    const double runs = static_cast<double>(state.iterations());
    state.counters["welcome_ms"] = welcome / runs;
    state.counters["update_ms"] = update / runs;
    state.counters["verdict_to_close_ms"] = verdictToClose / runs;
    state.counters["peak_rss_kib"] = static_cast<double>(peakRss);
    state.counters["failed_runs"] = failures;
}

} // namespace

BENCHMARK(BM_EndToEndUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
