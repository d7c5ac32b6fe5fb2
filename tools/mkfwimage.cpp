// mkfwimage: builds a firmware image for the reference update module (the
// format is in modules/reference/README.md).
#include "RefImage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Main returns the 2 from here for every malformed command line.
int Usage()
{
    std::fprintf(stderr, "usage: mkfwimage --version N --ids VVVV:PPPP --vendor TEXT --product TEXT\n"
                         "                 (--payload FILE | --size BYTES) [--family TAG] OUT\n"
                         "Writes a firmware image for the reference bridge to OUT. N is major * 1000 + minor\n"
                         "(1020 is firmware 1.020); VVVV:PPPP are the USB ids in hexadecimal; --size makes\n"
                         "BYTES of sample firmware.\n");
    return 2;
}

// Accepts only a whole number in the given base no larger than max; strtoul accepts a minus sign
// and wraps the value, so a leading '-' is refused separately, and *end catches trailing
// characters, e.g. "12x".
bool Number(const std::string& text, int base, unsigned long max, unsigned long& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, base);
    return errno == 0 && *end == '\0' && text[0] != '-' && value <= max;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    std::string output;
    // Each "--name" takes the next argument as its value (a repeated option keeps the last one);
    // the single remaining word is OUT, and a second one is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) == 0) {
            if (i + 1 >= argc)
                return Usage();
            options[word.substr(2)] = argv[++i];
        } else if (output.empty()) {
            output = word;
        } else {
            return Usage();
        }
    }
    qvref::ImageInfo info;
    unsigned long version = 0;
    unsigned long vid = 0;
    unsigned long pid = 0;
    // Split at the first colon: "1A2B:00FF" gives vendor 0x1A2B and product 0x00FF.
    const std::string ids = options["ids"];
    const size_t colon = ids.find(':');
    // Equal counts mean both --payload and --size, or neither, were given; exactly one is
    // required.
    if (output.empty() || !Number(options["version"], 10, qvref::kMaxFirmwareVersion, version) ||
        colon == std::string::npos || !Number(ids.substr(0, colon), 16, 0xFFFF, vid) ||
        !Number(ids.substr(colon + 1), 16, 0xFFFF, pid) || options["vendor"].empty() || options["product"].empty() ||
        options.count("payload") == options.count("size"))
        return Usage();
    info.firmwareVersion = static_cast<uint32_t>(version);
    info.vendorId = static_cast<uint16_t>(vid);
    info.productId = static_cast<uint16_t>(pid);
    info.vendor = options["vendor"];
    info.product = options["product"];
    if (options.count("family") != 0)
        info.family = options["family"];

    std::vector<uint8_t> payload;
    if (options.count("payload") != 0) {
        std::ifstream in(options["payload"], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mkfwimage: cannot read %s\n", options["payload"].c_str());
            return 1;
        }
        // The file's bytes are read whole, without any size limit until the check below.
        payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        unsigned long size = 0;
        // "--size 0" passes this parse and is refused by the empty check below.
        if (!Number(options["size"], 10, qvref::kMaxPayloadSize, size))
            return Usage();
        payload = qvref::SamplePayload(size);
    }
    // This also bounds a payload read from a file, which was not checked before.
    if (payload.empty() || payload.size() > qvref::kMaxPayloadSize) {
        std::fprintf(stderr, "mkfwimage: the firmware must be 1 to %u bytes\n", qvref::kMaxPayloadSize);
        return 1;
    }

    const std::vector<uint8_t> image = qvref::BuildImage(info, payload);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    // Tested after close so that a failed open, write or close all report the same error.
    if (!out) {
        std::fprintf(stderr, "mkfwimage: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
