// A generated device table of 10,000 Device entries in a temporary folder,
// shared by the benchmarks that read it, and expat alone with empty
// callbacks over a file as the baseline they are measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <expat.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace bench_support {

// The number of Device entries written; each entry's ProductID is its index in four hex digits, so
// the last one, 9999, is written as 270F.
constexpr int kDevices = 10000;
// The element names written inside each Device, in this order; the values array in the constructor
// is indexed the same way, so a new field needs a value at the same position.
constexpr std::array<const char*, 14> kDeviceFields = {"ProductID",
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
                                                       "DevicePluginFileURL_Win",
                                                       "FWFileSHA256",
                                                       "DevicePluginFileSHA256"};

class DeviceTableFile {
public:
    DeviceTableFile()
    {
        // An unset or empty TMPDIR falls back to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvbench.XXXXXX";
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the created folder's
        // name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        m_path = m_dir / "DeviceTable.xml";

        // Binary mode keeps newlines as written, so the size read later matches the bytes written.
        std::ofstream out(m_path, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceTable>\n"
               "  <FwRelNotesURL>http://downloads.example/notes/</FwRelNotesURL>\n"
               "  <Versions>\n    <DevTableVer>42</DevTableVer>\n    <Win>\n      <UpdaterVer>2.1.0.7</UpdaterVer>\n"
               "      <PLXVer>1.0.3.2</PLXVer>\n      <JMicronVer>1.2.0.0</JMicronVer>\n"
               "      <InitioVer>3.0.0.1</InitioVer>\n      <SymwaveVer>4.0.0.9</SymwaveVer>\n"
               "      <CFUVer>5.5.5.5</CFUVer>\n    </Win>\n  </Versions>\n";
        for (int i = 0; i < kDevices; ++i) {
            // Four hex digits and the terminating zero fit in eight bytes; for example, 255
            // becomes 00FF.
            char pid[8];
            std::snprintf(pid, sizeof pid, "%04X", i);
            // Sized by kDeviceFields so that values[f] is the text of the field kDeviceFields[f].
            const std::string values[kDeviceFields.size()] = {pid,
                                                              "1A2B",
                                                              std::string("Portable Drive ") + pid,
                                                              "1012",
                                                              "1.003 1.005 1.007 1.010",
                                                              "1.001",
                                                              "2023-05-17",
                                                              std::string("IDS_RELNOTES_") + pid,
                                                              std::string("firmware/") + pid + "/image_1012.bin",
                                                              "JMicronDevicePlugin",
                                                              "plugins/mac/JMicronDevicePlugin.zip",
                                                              "plugins/win/JMicronDevicePlugin.zip",
                                                              std::string(64, 'a'),
                                                              std::string(64, 'B')};
            out << "  <Device>\n";
            for (size_t f = 0; f < kDeviceFields.size(); ++f)
                out << "    <" << kDeviceFields[f] << ">" << values[f] << "</" << kDeviceFields[f] << ">\n";
            out << "  </Device>\n";
        }
        out << "</DeviceTable>\n";
        // The stream's state is checked once, after every write, so a failure anywhere in the
        // output throws here.
        if (!out)
            throw std::runtime_error("cannot write the device table");
        out.close();
        // The size is taken after close, when every buffered byte has reached the file, and it is
        // what the benchmarks report as bytes processed per iteration.
        m_size = std::filesystem::file_size(m_path);
    }
    ~DeviceTableFile()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(m_dir, ec);
    }
    DeviceTableFile(const DeviceTableFile&) = delete;
    DeviceTableFile& operator=(const DeviceTableFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::uintmax_t Size() const { return m_size; }

    // One file per program, made on first use.
    static const DeviceTableFile& Get()
    {
        // A function-local static is built on the first call and destroyed at program exit; its
        // destructor then removes the folder.
        static const DeviceTableFile file;
        return file;
    }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    std::uintmax_t m_size = 0;
};

inline void XMLCALL EmptyStart(void*, const XML_Char*, const XML_Char**) {}
inline void XMLCALL EmptyEnd(void*, const XML_Char*) {}
inline void XMLCALL EmptyText(void*, const XML_Char*, int) {}

// The same block-wise reading XmlParser does: 64 KiB blocks read straight
// into the reader's buffer. The caller has set the handlers; false when the
// file cannot be read or the reader fails.
inline bool FeedFile(XML_Parser reader, const std::filesystem::path& path)
{
    // Each pass asks expat for a 64 KiB buffer, reads into it and parses what was read; a read of
    // 0 bytes marks the end and is parsed as the final block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool parsed = fd >= 0;
    while (parsed) {
        void* block = XML_GetBuffer(reader, 64 * 1024);
        // A null buffer or a failed read gives -1, which stops the loop with false.
        const ssize_t length = block == nullptr ? -1 : ::read(fd, block, 64 * 1024);
        // A read shorter than 64 KiB is parsed as it is; only a length of 0 sets isFinal, which
        // lets expat report a document that ends early.
        parsed = length >= 0 && XML_ParseBuffer(reader, static_cast<int>(length), length == 0) == XML_STATUS_OK;
        // The final block ends the loop even when it parsed, since nothing is left to read.
        if (length == 0)
            break;
    }
    // Only a descriptor that opened is closed.
    if (fd >= 0)
        ::close(fd);
    return parsed;
}

// expat with empty callbacks over the file. Takes over the reader and frees
// it.
inline void ParseRaw(benchmark::State& state, XML_Parser reader, const std::filesystem::path& path)
{
    // With handlers that do nothing, the baseline measures expat's own tokenizing and the file
    // reads.
    XML_SetElementHandler(reader, EmptyStart, EmptyEnd);
    XML_SetCharacterDataHandler(reader, EmptyText);
    if (!FeedFile(reader, path))
        state.SkipWithError("raw parse failed");
    // The reader is freed whether or not the parse succeeded, so the caller must not use it after
    // this call.
    XML_ParserFree(reader);
}

} // namespace bench_support
