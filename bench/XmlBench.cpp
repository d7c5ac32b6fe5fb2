// Reading a device table of 10,000 entries through XmlParser, with a handler
// that keeps every field, against expat alone with empty callbacks on the
// same file in the same run. The file is generated in a temporary folder.
#include "DeviceTableFile.h"

#include "xml/XmlContentHandler.h"
#include "xml/XmlParser.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

using bench_support::DeviceTableFile;
using bench_support::kDeviceFields;
using bench_support::kDevices;
using bench_support::ParseRaw;

namespace {

// Keeps every field of every Device, as a table reader does: one text
// member per field, found by the element's name.
class KeepEverything : public XmlContentHandler {
public:
    std::vector<std::array<std::string, kDeviceFields.size()>> entries;

    void HandleElementStart(const std::string& name, const XmlAttributeList&, XmlParser&) override
    {
        if (name == "Device")
            entries.emplace_back();
    }
    void HandleElementEnd(const std::string& name, const std::string& text, XmlParser& parser) override
    {
        if (parser.Depth() != 2 || entries.empty())
            return;
        for (size_t f = 0; f < kDeviceFields.size(); ++f) {
            if (name == kDeviceFields[f]) {
                entries.back()[f] = text;
                return;
            }
        }
    }
};

void BM_XmlParser(benchmark::State& state)
{
    const DeviceTableFile& file = DeviceTableFile::Get();
    for (auto _ : state) {
        KeepEverything handler;
        XmlParser parser;
        parser.ParseUrl(file.Path(), &handler);
        if (handler.entries.size() != kDevices || handler.entries.back()[kDeviceFields.size() - 1].empty())
            state.SkipWithError("not every field was kept");
        benchmark::DoNotOptimize(handler.entries.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

void BM_RawExpat(benchmark::State& state)
{
    const DeviceTableFile& file = DeviceTableFile::Get();
    for (auto _ : state)
        ParseRaw(state, XML_ParserCreate(nullptr), file.Path());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

// What namespace processing (local names) costs expat by itself.
void BM_RawExpatNamespaces(benchmark::State& state)
{
    const DeviceTableFile& file = DeviceTableFile::Get();
    for (auto _ : state)
        ParseRaw(state, XML_ParserCreateNS(nullptr, '|'), file.Path());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

} // namespace

BENCHMARK(BM_RawExpat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawExpatNamespaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParser)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
