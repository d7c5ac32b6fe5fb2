// Reading a device table of 10,000 entries through XmlParser against expat
// alone on the same file, read the same way (64 KiB blocks into the reader's
// buffer). Four readers take turns, round after round, the one that goes
// first rotating, and the medians of each one's time are reported, so a
// machine that gets busier or quieter weighs on all of them alike:
//   expat                  no namespaces, empty callbacks
//   expat-ns               namespaces (local names), empty callbacks
//   expat-ns-reader        namespaces and the least a table reader needs:
//                          local names, each element's text gathered across
//                          the pieces expat delivers it in, the depth, and
//                          every field kept
//   XmlParser              our parser with a handler that keeps every field
//                          the same way
// The last two keep the same fields with the same code, so their ratio is
// what XmlParser itself costs (its bounds, local names, texts and calls).
// Thread CPU time is what is compared; wall time is shown beside it.
// QV_BENCH_ROUNDS sets the number of rounds (default 21).
#include "DeviceTableFile.h"

#include "xml/XmlContentHandler.h"
#include "xml/XmlParser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using bench_support::DeviceTableFile;
using bench_support::EmptyEnd;
using bench_support::EmptyStart;
using bench_support::EmptyText;
using bench_support::FeedFile;
using bench_support::kDeviceFields;
using bench_support::kDevices;

namespace {

constexpr std::size_t kFields = kDeviceFields.size();
constexpr auto kFieldNames = [] {
    std::array<std::string_view, kFields> names{};
    for (std::size_t f = 0; f < kFields; ++f)
        names[f] = kDeviceFields[f];
    return names;
}();

// Keeps every field of every Device, as a table reader does: one text
// member per field, found by the element's name.
class Keeper {
public:
    void Start(std::string_view name)
    {
        if (name == "Device")
            m_entries.emplace_back();
    }
    void End(std::string_view name, std::string_view text, int depth)
    {
        if (depth != 2 || m_entries.empty())
            return;
        for (std::size_t f = 0; f < kFields; ++f) {
            if (name == kFieldNames[f]) {
                m_entries.back()[f].assign(text);
                return;
            }
        }
    }
    [[nodiscard]] bool KeptAll() const
    {
        return m_entries.size() == kDevices &&
               std::none_of(m_entries.back().begin(), m_entries.back().end(), [](auto& f) { return f.empty(); });
    }

private:
    std::vector<std::array<std::string, kFields>> m_entries;
};

bool ExpatEmpty(XML_Parser reader, const std::filesystem::path& path)
{
    XML_SetElementHandler(reader, EmptyStart, EmptyEnd);
    XML_SetCharacterDataHandler(reader, EmptyText);
    const bool parsed = FeedFile(reader, path);
    XML_ParserFree(reader);
    return parsed;
}

// The least a table reader needs from expat, without any of XmlParser's
// bounds: the text of a field element is what arrived since it started.
struct ExpatReader {
    Keeper keeper;
    std::string text;
    int depth = 0;

    static std::string_view LocalName(const char* name)
    {
        std::string_view local(name);
        const std::size_t separator = local.rfind('|');
        return separator == std::string_view::npos ? local : local.substr(separator + 1);
    }
    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char**)
    {
        auto& reader = *static_cast<ExpatReader*>(self);
        reader.keeper.Start(LocalName(name));
        reader.text.clear();
        ++reader.depth;
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name)
    {
        auto& reader = *static_cast<ExpatReader*>(self);
        --reader.depth;
        reader.keeper.End(LocalName(name), reader.text, reader.depth);
        reader.text.clear();
    }
    static void XMLCALL OnText(void* self, const XML_Char* chunk, int length)
    {
        static_cast<ExpatReader*>(self)->text.append(chunk, static_cast<std::size_t>(length));
    }
};

bool ExpatKeeping(const std::filesystem::path& path)
{
    ExpatReader reader;
    XML_Parser expat = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(expat, &reader);
    XML_SetElementHandler(expat, ExpatReader::OnStart, ExpatReader::OnEnd);
    XML_SetCharacterDataHandler(expat, ExpatReader::OnText);
    const bool parsed = FeedFile(expat, path);
    XML_ParserFree(expat);
    return parsed && reader.keeper.KeptAll();
}

class KeepingHandler : public XmlContentHandler {
public:
    Keeper keeper;

    void HandleElementStart(std::string_view name, const XmlAttributeList&, XmlParser&) override { keeper.Start(name); }
    void HandleElementEnd(std::string_view name, std::string_view text, XmlParser& parser) override
    {
        keeper.End(name, text, parser.Depth());
    }
};

bool OurParser(const std::filesystem::path& path)
{
    KeepingHandler handler;
    XmlParser parser;
    parser.ParseUrl(path, &handler);
    return handler.keeper.KeptAll();
}

struct Reader {
    const char* name;
    std::function<bool(const std::filesystem::path&)> parse;
    std::vector<double> cpuMs;
    std::vector<double> wallMs;
};

std::vector<Reader> g_readers;

double ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

void BM_DeviceTableInterleaved(benchmark::State& state)
{
    const DeviceTableFile& file = DeviceTableFile::Get();
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < g_readers.size(); ++i) {
            Reader& reader = g_readers[(first + i) % g_readers.size()];
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = ThreadCpuMs();
            const bool parsed = reader.parse(file.Path());
            reader.cpuMs.push_back(ThreadCpuMs() - cpuStart);
            reader.wallMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count());
            if (!parsed) {
                state.SkipWithError(reader.name);
                return;
            }
        }
        first = (first + 1) % g_readers.size();
    }
    for (const Reader& reader : g_readers)
        state.counters[std::string(reader.name) + "_cpu_ms"] = Median(reader.cpuMs);
}

} // namespace

int main(int argc, char** argv)
{
    const DeviceTableFile& file = DeviceTableFile::Get();
    g_readers = {
        {"expat", [](auto& path) { return ExpatEmpty(XML_ParserCreate(nullptr), path); }, {}, {}},
        {"expat-ns", [](auto& path) { return ExpatEmpty(XML_ParserCreateNS(nullptr, '|'), path); }, {}, {}},
        {"expat-ns-reader", ExpatKeeping, {}, {}},
        {"XmlParser", OurParser, {}, {}},
    };
    // One round first that is not counted: the file into the page cache,
    // the allocator's arenas grown.
    for (Reader& reader : g_readers)
        if (!reader.parse(file.Path()))
            return 1;

    const char* rounds = std::getenv("QV_BENCH_ROUNDS");
    const int roundCount = rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 21;
    benchmark::RegisterBenchmark("BM_DeviceTableInterleaved", BM_DeviceTableInterleaved)
        ->Iterations(roundCount)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_readers.back().cpuMs.empty())
        return 0;
    std::printf("device table %llu bytes, %zu interleaved rounds, medians\n",
                static_cast<unsigned long long>(file.Size()), g_readers.back().cpuMs.size());
    std::printf("%-16s %9s %9s %10s %14s\n", "reader", "cpu ms", "wall ms", "/ expat", "/ ns-reader");
    const double expat = Median(g_readers[0].cpuMs);
    const double nsReader = Median(g_readers[2].cpuMs);
    for (const Reader& reader : g_readers) {
        const double cpu = Median(reader.cpuMs);
        std::printf("%-16s %9.2f %9.2f %9.2fx %13.2fx\n", reader.name, cpu, Median(reader.wallMs), cpu / expat,
                    cpu / nsReader);
    }
    return 0;
}
