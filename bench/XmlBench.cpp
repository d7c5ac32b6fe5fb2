// Reading a device table of 10,000 entries through XmlParser, with a handler
// that keeps every field, against expat alone with empty callbacks on the
// same file in the same run. The file is generated in a temporary folder.
#include "xml/XmlContentHandler.h"
#include "xml/XmlParser.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expat.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDevices = 10000;
constexpr std::array<const char*, 12> kFields = {"ProductID",
                                                 "VendorID",
                                                 "ProductName",
                                                 "FWVersion",
                                                 "SupportedFWVersion",
                                                 "MinimumFWVersion",
                                                 "FWReleaseDate",
                                                 "FWReleaseNotesStrId",
                                                 "FWFileURL",
                                                 "DevicePluginName",
                                                 "DevicePluginFileURL_Mac",
                                                 "DevicePluginFileURL_Win"};

class DeviceTableFile {
public:
    DeviceTableFile()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvbench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_path = m_dir / "DeviceTable.xml";

        std::ofstream out(m_path, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceTable>\n"
               "  <FwRelNotesURL>http://downloads.example/notes/</FwRelNotesURL>\n"
               "  <Versions>\n    <DevTableVer>42</DevTableVer>\n    <Win>\n      <UpdaterVer>2.1.0.7</UpdaterVer>\n"
               "      <PLXVer>1.0.3.2</PLXVer>\n    </Win>\n  </Versions>\n";
        for (int i = 0; i < kDevices; ++i) {
            char pid[8];
            std::snprintf(pid, sizeof pid, "%04X", i);
            const std::string values[kFields.size()] = {pid,
                                                        "1A2B",
                                                        std::string("Portable Drive ") + pid,
                                                        "1012",
                                                        "1003,1005,1007,1010",
                                                        "1001",
                                                        "2023-05-17",
                                                        std::string("IDS_RELNOTES_") + pid,
                                                        std::string("firmware/") + pid + "/image_1012.bin",
                                                        "JMicronDevicePlugin",
                                                        "plugins/mac/JMicronDevicePlugin.zip",
                                                        "plugins/win/JMicronDevicePlugin.zip"};
            out << "  <Device>\n";
            for (size_t f = 0; f < kFields.size(); ++f)
                out << "    <" << kFields[f] << ">" << values[f] << "</" << kFields[f] << ">\n";
            out << "  </Device>\n";
        }
        out << "</DeviceTable>\n";
        if (!out)
            throw std::runtime_error("cannot write the device table");
        out.close();
        m_size = fs::file_size(m_path);
    }
    ~DeviceTableFile()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    const fs::path& Path() const { return m_path; }
    std::uintmax_t Size() const { return m_size; }

private:
    fs::path m_dir;
    fs::path m_path;
    std::uintmax_t m_size = 0;
};

const DeviceTableFile& TableFile()
{
    static const DeviceTableFile file;
    return file;
}

// Keeps every field of every Device, as a table reader does: one text
// member per field, found by the element's name.
class KeepEverything : public XmlContentHandler {
public:
    std::vector<std::array<std::string, kFields.size()>> entries;

    void HandleElementStart(const std::string& name, const XmlAttributeList&, XmlParser&) override
    {
        if (name == "Device")
            entries.emplace_back();
    }
    void HandleElementEnd(const std::string& name, const std::string& text, XmlParser& parser) override
    {
        if (parser.Depth() != 2 || entries.empty())
            return;
        for (size_t f = 0; f < kFields.size(); ++f) {
            if (name == kFields[f]) {
                entries.back()[f] = text;
                return;
            }
        }
    }
};

void BM_XmlParser(benchmark::State& state)
{
    const DeviceTableFile& file = TableFile();
    for (auto _ : state) {
        KeepEverything handler;
        XmlParser parser;
        parser.ParseUrl(file.Path(), &handler);
        if (handler.entries.size() != kDevices || handler.entries.back()[kFields.size() - 1].empty())
            state.SkipWithError("not every field was kept");
        benchmark::DoNotOptimize(handler.entries.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

void XMLCALL EmptyStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL EmptyEnd(void*, const XML_Char*) {}
void XMLCALL EmptyText(void*, const XML_Char*, int) {}

// The same block-wise reading XmlParser does, with nothing behind it.
void ParseRaw(benchmark::State& state, XML_Parser reader, const fs::path& path)
{
    XML_SetElementHandler(reader, EmptyStart, EmptyEnd);
    XML_SetCharacterDataHandler(reader, EmptyText);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (;;) {
        void* block = XML_GetBuffer(reader, 64 * 1024);
        const ssize_t length = ::read(fd, block, 64 * 1024);
        if (length < 0 || XML_ParseBuffer(reader, static_cast<int>(length), length == 0) != XML_STATUS_OK) {
            state.SkipWithError("raw parse failed");
            break;
        }
        if (length == 0)
            break;
    }
    ::close(fd);
    XML_ParserFree(reader);
}

void BM_RawExpat(benchmark::State& state)
{
    const DeviceTableFile& file = TableFile();
    for (auto _ : state)
        ParseRaw(state, XML_ParserCreate(nullptr), file.Path());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

// What namespace processing (local names) costs expat by itself.
void BM_RawExpatNamespaces(benchmark::State& state)
{
    const DeviceTableFile& file = TableFile();
    for (auto _ : state)
        ParseRaw(state, XML_ParserCreateNS(nullptr, '|'), file.Path());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.Size()));
}

} // namespace

BENCHMARK(BM_RawExpat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawExpatNamespaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParser)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
