/*
 * Builds backslash-separated USB, USBSTOR and SCSI device instance identifiers from numeric IDs
 * and descriptor texts, and parses hex IDs back. Each builder upper-cases its parts.
 * UsbInstancePart uses the serial when IsUsableSerial accepts it; otherwise
 * SynthesizedInstancePart derives a substitute from a hash of the location plus the port, so the
 * same device in the same place gets the same identifier on every run.
 */
#include "platform/DeviceInstanceIds.h"

#include <cctype>
#include <cstdio>

namespace platform {

namespace {

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// FNV-1a: small, fixed and the same on every run, which is all a location
// fingerprint needs.
uint32_t Fingerprint(std::string_view text)
{
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

std::string HexId4(uint16_t value)
{
    char text[8];
    // %04X pads to four upper-case hex digits, so 0x1a is written "001A".
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

std::string InstanceIdField(std::string_view raw)
{
    size_t end = raw.size();
    // Only trailing spaces, NULs and newlines are cut; those inside stay and become '_', so "My
    // Disk  " gives "MY_DISK".
    while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0' || raw[end - 1] == '\n'))
        --end;
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        // Spaces, control bytes, non-ASCII bytes, commas and backslashes are replaced; a backslash
        // separates the identifier's parts.
        const bool usable = c > 0x20 && c < 0x7F && c != ',' && c != '\\';
        out += usable ? static_cast<char>(std::toupper(c)) : '_';
    }
    return out;
}

bool IsUsableSerial(std::string_view serial)
{
    if (serial.empty())
        return false;
    for (const char ch : serial) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == ',' || c == '\\')
            return false;
    }
    return true;
}

std::string SynthesizedInstancePart(std::string_view location, std::string_view suffix)
{
    char head[32];
    // The result reads "6&<8 hex digits>&0&<suffix>", and only the hex digits depend on the
    // location.
    std::snprintf(head, sizeof head, "6&%08X&0&", static_cast<unsigned>(Fingerprint(location)));
    return head + Upper(suffix);
}

std::string UsbInstancePart(std::string_view serial, std::string_view location, std::string_view port)
{
    return IsUsableSerial(serial) ? Upper(serial) : SynthesizedInstancePart(location, port);
}

std::string UsbDeviceInstanceId(uint16_t vendorId, uint16_t productId, std::string_view instancePart)
{
    return "USB\\VID_" + HexId4(vendorId) + "&PID_" + HexId4(productId) + "\\" + Upper(instancePart);
}

std::string UsbInterfaceInstanceId(uint16_t vendorId, uint16_t productId, unsigned interfaceNumber,
                                   std::string_view instancePart)
{
    char mi[16];
    // Only the low byte of the interface number is printed, so interface 3 gives "&MI_03".
    std::snprintf(mi, sizeof mi, "&MI_%02X", interfaceNumber & 0xFFu);
    return "USB\\VID_" + HexId4(vendorId) + "&PID_" + HexId4(productId) + mi + "\\" + Upper(instancePart);
}

std::string RootHubInstanceId(unsigned usbMajorVersion, std::string_view instancePart)
{
    // Versions 3 and above share ROOT_HUB30, while 0 and 1 both fall to ROOT_HUB.
    const char* name = usbMajorVersion >= 3 ? "ROOT_HUB30" : usbMajorVersion == 2 ? "ROOT_HUB20" : "ROOT_HUB";
    return std::string("USB\\") + name + "\\" + Upper(instancePart);
}

std::string StorageInstanceId(StorageEnumerator enumerator, StorageUnitType type, std::string_view vendor,
                              std::string_view product, std::string_view revision, std::string_view usbInstancePart,
                              unsigned lun)
{
    std::string id = enumerator == StorageEnumerator::UsbStor ? "USBSTOR\\" : "SCSI\\";
    id += type == StorageUnitType::Disk ? "DISK" : "CDROM";
    id += "&VEN_" + InstanceIdField(vendor);
    id += "&PROD_" + InstanceIdField(product);
    id += "&REV_" + InstanceIdField(revision);
    // The LUN follows '&' in decimal, so LUN 0 ends the identifier with "&0".
    id += "\\" + Upper(usbInstancePart) + "&" + std::to_string(lun);
    return id;
}

bool ParseHexId(std::string_view text, uint16_t& value)
{
    // The prefix is dropped only when something follows it; "0x" alone keeps its two characters
    // and then fails on 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 4)
        return false;
    unsigned result = 0;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        result = result * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                         ? c - '0'
                                                         : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    // At most four hex digits were accepted, so result fits in 16 bits; on any failure value is
    // left untouched.
    value = static_cast<uint16_t>(result);
    return true;
}

} // namespace platform
