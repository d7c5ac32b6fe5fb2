// Download throughput and memory: a 256 MiB file from a loopback server,
// once through DownloadUrlFile and once through the curl command-line tool
// (`curl -s -o`), to the same folder in the same run. Prints the throughput
// ratio and how much the process's peak resident set (VmHWM) grew while our
// downloads ran. QV_BENCH_DIR picks the folder (default: $TMPDIR or /tmp).
#include "tables/UrlDownloader.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr uint64_t kBodyBytes = 256ull << 20;

long PeakRssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Serves the same 256 MiB body to every connection, one client at a time.
class LoopbackFileServer {
public:
    LoopbackFileServer() : m_chunk(1 << 20)
    {
        for (size_t i = 0; i < m_chunk.size(); ++i)
            m_chunk[i] = static_cast<char>('A' + i % 23);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("loopback server");
            std::exit(1);
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~LoopbackFileServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/big.bin"; }

private:
    void Run()
    {
        while (!m_stop) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            Serve(c);
            ::close(c);
        }
    }
    void Serve(int c)
    {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(kBodyBytes) + "\r\nConnection: close\r\n\r\n";
        if (!SendAll(c, head.data(), head.size()))
            return;
        for (uint64_t sent = 0; sent < kBodyBytes; sent += m_chunk.size())
            if (!SendAll(c, m_chunk.data(), m_chunk.size()))
                return;
    }
    static bool SendAll(int c, const char* p, size_t n)
    {
        while (n > 0) {
            const ssize_t k = ::send(c, p, n, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    std::vector<char> m_chunk;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Shared {
    LoopbackFileServer server;
    std::filesystem::path folder;
    long rssBeforeKiB = 0;
    long rssAfterKiB = 0;
    double oursSeconds = 0;
    double curlSeconds = 0;
    int oursRuns = 0;
    int curlRuns = 0;
};
Shared* g_shared = nullptr;

uint64_t SizeOf(const std::filesystem::path& p)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

void BM_DownloadUrlFile(benchmark::State& state)
{
    Shared& s = *g_shared;
    const UrlDownloader downloader("http://127.0.0.1/");
    const auto dest = s.folder / "ours.bin";
    if (s.rssBeforeKiB == 0)
        s.rssBeforeKiB = PeakRssKiB();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = downloader.DownloadUrlFile(s.server.Url(), dest);
        const auto end = std::chrono::steady_clock::now();
        if (!ok || SizeOf(dest) != kBodyBytes) {
            state.SkipWithError("DownloadUrlFile failed");
            break;
        }
        s.oursSeconds += std::chrono::duration<double>(end - start).count();
        ++s.oursRuns;
        state.PauseTiming();
        std::filesystem::remove(dest);
        state.ResumeTiming();
    }
    s.rssAfterKiB = PeakRssKiB();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
    state.counters["VmHWM_growth_KiB"] = static_cast<double>(s.rssAfterKiB - s.rssBeforeKiB);
}

void BM_CurlTool(benchmark::State& state)
{
    Shared& s = *g_shared;
    const auto dest = s.folder / "curl.bin";
    const std::string url = s.server.Url();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> args = {"curl", "-s", "-o", dest.string(), url};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = -1;
        const bool spawned = ::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0 &&
                             ::waitpid(pid, &status, 0) == pid;
        const auto end = std::chrono::steady_clock::now();
        if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || SizeOf(dest) != kBodyBytes) {
            state.SkipWithError("curl failed");
            break;
        }
        s.curlSeconds += std::chrono::duration<double>(end - start).count();
        ++s.curlRuns;
        state.PauseTiming();
        std::filesystem::remove(dest);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

BENCHMARK(BM_DownloadUrlFile)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The loopback server must be reached directly, whatever proxy is set.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);

    Shared shared;
    const char* chosen = std::getenv("QV_BENCH_DIR");
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(chosen && *chosen ? chosen : (tmp && *tmp ? tmp : "/tmp")) + "/qvbench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    shared.folder = pattern;
    g_shared = &shared;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (shared.oursRuns > 0 && shared.curlRuns > 0) {
        const double mib = static_cast<double>(kBodyBytes) / (1 << 20);
        const double ours = mib * shared.oursRuns / shared.oursSeconds;
        const double curl = mib * shared.curlRuns / shared.curlSeconds;
        std::printf("folder %s\nDownloadUrlFile %.0f MiB/s, curl -s -o %.0f MiB/s, ratio %.2f\n"
                    "VmHWM %ld KiB before, %ld KiB after our downloads: grew %ld KiB\n",
                    shared.folder.c_str(), ours, curl, ours / curl, shared.rssBeforeKiB, shared.rssAfterKiB,
                    shared.rssAfterKiB - shared.rssBeforeKiB);
    }
    std::error_code ec;
    std::filesystem::remove_all(shared.folder, ec);
    return 0;
}
