// Download throughput and memory: a 256 MiB file from a loopback server
// through DownloadUrlFile, against `curl -s -o F URL && sync F` (the program
// flushes the file it downloaded to the disk on purpose, plain curl leaves it
// in the page cache, so the baseline flushes too), to the same folder. The
// two run interleaved, round after round, the one that goes first taking
// turns, and the medians are reported, so a disk or cache that warms up or
// slows down weighs on both alike. Prints the ratio of the medians and how
// much the process's peak resident set (VmHWM) grew while our downloads ran.
// QV_BENCH_DIR picks the folder (default: $TMPDIR or /tmp).
#include "tables/UrlDownloader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
    std::vector<double> oursSeconds;
    std::vector<double> curlSeconds;
};
Shared* g_shared = nullptr;

uint64_t SizeOf(const std::filesystem::path& p)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

// Runs the program to its end; true when it exited with 0.
bool Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
           ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds of one download through the program; negative when it failed.
double Ours(Shared& s)
{
    const UrlDownloader downloader("http://127.0.0.1/");
    const auto dest = s.folder / "ours.bin";
    const auto start = std::chrono::steady_clock::now();
    const bool ok = downloader.DownloadUrlFile(s.server.Url(), dest);
    const auto end = std::chrono::steady_clock::now();
    const bool whole = ok && SizeOf(dest) == kBodyBytes;
    std::filesystem::remove(dest);
    return whole ? std::chrono::duration<double>(end - start).count() : -1;
}

// Seconds of `curl -s -o F URL && sync F`; negative when either failed.
double CurlAndSync(Shared& s)
{
    const auto dest = s.folder / "curl.bin";
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Run({"curl", "-s", "-o", dest.string(), s.server.Url()}) && Run({"sync", dest.string()});
    const auto end = std::chrono::steady_clock::now();
    const bool whole = ok && SizeOf(dest) == kBodyBytes;
    std::filesystem::remove(dest);
    return whole ? std::chrono::duration<double>(end - start).count() : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// One round: both downloads, the first of them alternating between rounds.
void BM_DownloadInterleavedWithCurlAndSync(benchmark::State& state)
{
    Shared& s = *g_shared;
    s.rssBeforeKiB = PeakRssKiB();
    bool oursFirst = true;
    for (auto _ : state) {
        double ours = 0;
        double curl = 0;
        if (oursFirst) {
            ours = Ours(s);
            curl = CurlAndSync(s);
        } else {
            curl = CurlAndSync(s);
            ours = Ours(s);
        }
        oursFirst = !oursFirst;
        if (ours < 0 || curl < 0) {
            state.SkipWithError(ours < 0 ? "DownloadUrlFile failed" : "curl or sync failed");
            break;
        }
        s.oursSeconds.push_back(ours);
        s.curlSeconds.push_back(curl);
    }
    s.rssAfterKiB = PeakRssKiB();
    const double mib = static_cast<double>(kBodyBytes) / (1 << 20);
    const double ours = Median(s.oursSeconds);
    const double curl = Median(s.curlSeconds);
    if (ours > 0 && curl > 0) {
        state.counters["ours_median_MiBps"] = mib / ours;
        state.counters["curl_sync_median_MiBps"] = mib / curl;
        state.counters["ratio_of_medians"] = curl / ours;
    }
    state.counters["VmHWM_growth_KiB"] = static_cast<double>(s.rssAfterKiB - s.rssBeforeKiB);
}

BENCHMARK(BM_DownloadInterleavedWithCurlAndSync)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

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

    if (!shared.oursSeconds.empty()) {
        const double mib = static_cast<double>(kBodyBytes) / (1 << 20);
        const double ours = mib / Median(shared.oursSeconds);
        const double curl = mib / Median(shared.curlSeconds);
        std::printf("folder %s, %zu interleaved rounds\nDownloadUrlFile median %.0f MiB/s, curl -s -o && sync median "
                    "%.0f MiB/s, ratio %.2f\nVmHWM %ld KiB before, %ld KiB after: grew %ld KiB\n",
                    shared.folder.c_str(), shared.oursSeconds.size(), ours, curl, ours / curl, shared.rssBeforeKiB,
                    shared.rssAfterKiB, shared.rssAfterKiB - shared.rssBeforeKiB);
    }
    std::error_code ec;
    std::filesystem::remove_all(shared.folder, ec);
    return 0;
}
