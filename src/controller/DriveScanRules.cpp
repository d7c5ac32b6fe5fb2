/*
 * Matches device ids and driver service names against fixed id constants and reads fields out of
 * device ids. The search fragments are built once, on first use, into one static IdTexts that the
 * id checks share; each check is a substring search within the given id. The decoding helpers read
 * hex digits, write values from 0x80 up as two UTF-8 bytes, and count characters by skipping
 * continuation bytes.
 */
#include "controller/DriveScanRules.h"

#include "framework/ProductIds.h"
#include "platform/DeviceInstanceIds.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace drive_scan {

namespace {

// Ready-made search fragments: counted covers every device the scans count, and each of the others
// covers one kind.
struct IdTexts {
    std::vector<std::string> counted;
    std::string noDiskDevice;
    std::string noDiskInterface;
    std::vector<std::string> dualDriveHubs;
};

std::string UsbId(uint16_t vendorId, uint16_t productId)
{
    return "USB\\VID_" + platform::HexId4(vendorId) + "&PID_" + platform::HexId4(productId);
}

const IdTexts& Texts()
{
    // Built on the first call only; a function-local static is initialised once, even when threads
    // race.
    static const IdTexts texts = [] {
        IdTexts t;
        // Vendor part only, so any product under the maker's own vendor id counts.
        t.counted.push_back("USB\\VID_" + platform::HexId4(kOwnVendorId));
        for (const uint16_t productId : kPartnerProductIds)
            t.counted.push_back(UsbId(kPartnerVendorId, productId));
        t.counted.push_back(UsbId(kPlxDefaultVendorId, kPlxDefaultProductId));
        t.counted.push_back(UsbId(kInitioDefaultVendorId, kInitioDefaultProductId));
        t.noDiskDevice = UsbId(kOwnVendorId, kNoDiskProductId);
        // Without the leading "USB\", so the fragment "VID_xxxx&PID_yyyy&MI_" matches wherever it
        // stands in an interface's id.
        t.noDiskInterface = t.noDiskDevice.substr(std::char_traits<char>::length("USB\\")) + "&MI_";
        for (const uint16_t productId : kDualDriveHubProductIds)
            t.dualDriveHubs.push_back(UsbId(kOwnVendorId, productId) + "\\");
        return t;
    }();
    return texts;
}

bool ContainsAny(std::string_view text, const std::vector<std::string>& fragments)
{
    return std::any_of(fragments.begin(), fragments.end(),
                       [&](const std::string& fragment) { return text.find(fragment) != std::string_view::npos; });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // Case is folded for ASCII letters only; every other byte is compared as it is.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
               return upper(x) == upper(y);
           });
}

std::optional<unsigned> HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return std::nullopt;
}

uint32_t LeadingHexValue(std::string_view digits)
{
    uint32_t value = 0;
    for (const char c : digits) {
        const std::optional<unsigned> digit = HexDigit(c);
        if (!digit)
            break;
        // Stops at the first non-hex character: "12G4" gives 0x12. Four digits fit easily in 32
        // bits.
        value = value * 16 + *digit;
    }
    return value;
}

void AppendUtf8(std::string& text, unsigned value)
{
    // Handles values below 0x800 only, which covers the single bytes DecodeNoDiskSerial passes:
    // 0xE9 becomes 0xC3 0xA9.
    if (value < 0x80) {
        text.push_back(static_cast<char>(value));
    } else {
        text.push_back(static_cast<char>(0xC0 | (value >> 6)));
        text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

} // namespace

bool IsHubService(std::string_view service)
{
    // The exact names ignore case but the substring search below does not, so a lowercase
    // "usbhub3" matches only through this list.
    for (const std::string_view hub : {"USBHUB", "USBHUB3", "IUSB3HUB"}) {
        if (EqualsIgnoringCase(service, hub))
            return true;
    }
    return service.find("USBHUB") != std::string_view::npos || service.find("USB3HUB") != std::string_view::npos;
}

bool IsCountedDeviceId(std::string_view deviceId)
{
    return ContainsAny(deviceId, Texts().counted);
}

bool IsNoDiskInterfaceId(std::string_view deviceId)
{
    return deviceId.find(Texts().noDiskInterface) != std::string_view::npos;
}

bool IsNoDiskDeviceId(std::string_view deviceId)
{
    return deviceId.find(Texts().noDiskDevice) != std::string_view::npos;
}

bool IsDualDriveHubId(std::string_view deviceId)
{
    return ContainsAny(deviceId, Texts().dualDriveHubs);
}

int BridgeTypeOfDefaultIds(uint32_t vendorId, uint32_t productId)
{
    if (vendorId == kPlxDefaultVendorId && productId == kPlxDefaultProductId)
        return 1;
    if (vendorId == kInitioDefaultVendorId && productId == kInitioDefaultProductId)
        return 2;
    return 0;
}

bool IsNoDiskDeviceIds(uint32_t vendorId, uint32_t productId)
{
    return vendorId == kOwnVendorId && productId == kNoDiskProductId;
}

bool IsRaidMemberProductId(uint32_t productId)
{
    return std::find(kRaidMemberProductIds.begin(), kRaidMemberProductIds.end(), productId) !=
           kRaidMemberProductIds.end();
}

bool ReadUsbIds(std::string_view deviceId, std::string& vidText, uint32_t& vid, std::string& pidText, uint32_t& pid)
{
    constexpr size_t kVidAt = 8;  // after "USB\VID_"
    constexpr size_t kPidAt = 17; // after "USB\VID_xxxx&PID_"
    constexpr size_t kDigits = 4;
    // Offsets are fixed, not searched for. Any id of at least 21 characters passes, even without
    // "USB\VID_" at its start; on false the outputs are left untouched.
    if (deviceId.size() < kPidAt + kDigits)
        return false;
    vidText = std::string(deviceId.substr(kVidAt, kDigits));
    pidText = std::string(deviceId.substr(kPidAt, kDigits));
    vid = LeadingHexValue(vidText);
    pid = LeadingHexValue(pidText);
    return true;
}

std::string DecodeNoDiskSerial(std::string_view deviceId)
{
    const size_t lastSlash = deviceId.rfind('\\');
    // Without a backslash, the whole id is read as the encoded serial.
    const std::string_view encoded = lastSlash == std::string_view::npos ? deviceId : deviceId.substr(lastSlash + 1);
    std::string serial;
    for (size_t at = 0; at < encoded.size(); at += 2) {
        const std::optional<unsigned> high = HexDigit(encoded[at]);
        if (!high)
            break;
        // An odd digit count: the last digit alone gives a value from 1 to 15, and a 0 there is
        // dropped.
        if (at + 1 == encoded.size()) {
            // An odd last digit stands for a character of its own.
            if (*high != 0)
                AppendUtf8(serial, *high);
            break;
        }
        const std::optional<unsigned> low = HexDigit(encoded[at + 1]);
        // A non-hex low digit counts as 0, which ends the serial below: "3132" decodes to "12",
        // and "313Z" to "1".
        const unsigned value = low ? *high * 16 + *low : 0;
        // A NUL (or a pair that is no number) would end the serial anywhere
        // else it is copied, so it ends it here too.
        if (value == 0)
            break;
        AppendUtf8(serial, value);
    }
    return serial;
}

std::string TruncateCharacters(std::string text, size_t characters)
{
    // Counts lead bytes only. "héllo" cut to 2 keeps "h" and both bytes of "é", resizing at the
    // byte of the first "l".
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        // A UTF-8 continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        // Reached only at a lead byte, so the cut never splits a character; text no longer than
        // the limit comes back whole.
        if (count == characters) {
            text.resize(at);
            break;
        }
        ++count;
    }
    return text;
}

} // namespace drive_scan
