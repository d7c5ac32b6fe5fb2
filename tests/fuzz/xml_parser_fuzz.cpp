// Feeds arbitrary bytes to XmlParser as a file and checks what a content
// handler may rely on: ends match starts, the depth follows the nesting,
// attributes and texts stay within their bounds, and every failure leaves
// as the one parse exception.
#include "framework/ProgramException.h"
#include "xml/XmlContentHandler.h"
#include "xml/XmlParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "xml_parser_fuzz: %s\n", what);
    std::abort();
}

class CheckingHandler : public XmlContentHandler {
public:
    std::vector<std::string> open;

    void HandleElementStart(std::string_view name, const XmlAttributeList& attributes, XmlParser& parser) override
    {
        if (parser.Depth() != static_cast<int>(open.size()))
            Fail("depth at a start differs from the open elements");
        if (name.empty() || name.find('|') != std::string_view::npos)
            Fail("element name is not a local name");
        for (int i = 0; i < attributes.Count(); ++i) {
            if (attributes.At(i).Name().empty())
                Fail("attribute without a name");
        }
        open.emplace_back(name);
        // Exercise the rejection path on elements the corpus can easily reach.
        if (name == "reject")
            throw ProgramException("rejected at the start");
    }

    void HandleElementEnd(std::string_view name, std::string_view text, XmlParser& parser) override
    {
        if (open.empty() || open.back() != name)
            Fail("end does not match the open element");
        open.pop_back();
        if (parser.Depth() != static_cast<int>(open.size()))
            Fail("depth at an end differs from the open elements");
        if (text.size() > XmlParser::kMaxCollectedText)
            Fail("text beyond the bound");
        if (name == "rejectEnd")
            throw ProgramException("rejected at the end");
    }
};

int DocumentFile()
{
    static const int fd = ::memfd_create("xml_parser_fuzz", MFD_CLOEXEC);
    if (fd < 0)
        Fail("memfd_create failed");
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = DocumentFile();
    if (::ftruncate(fd, 0) != 0 || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        Fail("cannot write the document");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    CheckingHandler handler;
    XmlParser parser;
    try {
        parser.ParseUrl(path, &handler);
        if (!handler.open.empty())
            Fail("a parse that succeeded left elements open");
    } catch (const ProgramException& e) {
        if (e.GetErrorText().rfind("XmlParser::ParseUrl:URL = " + path + "\n", 0) != 0)
            Fail("failure text is not the parse exception");
    }
    return 0;
}
