/*
 * Reads and writes the state file that carries the simulated drives between runs. ParseStateLines
 * checks each line against the keys StateKeys allows for its keyword and indexes the line by
 * "<keyword> <name>". SaveSimState walks the device tree's disks and writes one device line per
 * USB device and one disk line per disk. It then replaces the file in one atomic write.
 */
#include "platform/sim/SimStateFile.h"

#include "platform/AtomicFile.h"
#include "platform/sim/SimScenario.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace platform {

namespace scenario_text {

const std::map<std::string, std::set<std::string>>& StateKeys()
{
    static const std::map<std::string, std::set<std::string>> keys = {
        {"device", {"vid", "pid", "serial"}},
        {"disk", {"vendor", "product", "revision", "serial", "power-cut", "no-firmware", "lock"}},
    };
    return keys;
}

StateLines ParseStateLines(std::string_view text, const std::string& source)
{
    StateLines lines;
    ForEachLine(text, source, [&lines](const std::vector<std::string>& words) {
        // Only "device" and "disk" lines are accepted, and each must name something, so "disk" on
        // its own is refused.
        const auto keys = StateKeys().find(words[0]);
        if (keys == StateKeys().end() || words.size() < 2)
            throw ParseError{"a state line is \"device NAME ...\" or \"disk NAME ...\""};
        for (size_t i = 2; i < words.size(); ++i) {
            // The key is the text before '='. A word without one, such as no-firmware, is checked
            // whole.
            const std::string key = words[i].substr(0, words[i].find('='));
            if (keys->second.count(key) == 0)
                throw ParseError{"\"" + key + "\" is not kept in a state file"};
        }
        // Example: two lines starting "disk d0" collide on the key "disk d0", and the second one
        // throws.
        if (!lines.emplace(words[0] + " " + words[1], words).second)
            throw ParseError{words[0] + " " + words[1] + " is given twice"};
    });
    return lines;
}

} // namespace scenario_text

namespace {

// A value as a state line keeps it; nullopt for one the format cannot hold.
std::optional<std::string> Quoted(const std::string& value)
{
    // A quote, '#' or line break would break the quoted word, so a disk holding such a value is
    // refused rather than written wrongly.
    if (value.find_first_of("\"#\n\r") != std::string::npos)
        return std::nullopt;
    return "\"" + value + "\"";
}

} // namespace

bool SaveSimState(const SimBackend& backend, const std::filesystem::path& stateFile, std::string& error)
{
    const SimDeviceTree& tree = backend.Tree();
    std::string text = "# The simulated drives as the last run left them; read with the scenario they belong to.\n";
    std::set<std::string> devicesWritten;
    for (const std::string& disk : tree.DiskNames()) {
        const std::string device = tree.DeviceOfDisk(disk);
        const std::optional<SimDeviceIds> ids = tree.DeviceIds(device);
        const SimDriveState state = tree.Drive(disk)->State();
        // A device without ids has no USB serial, which fails the disk just below. So ids is
        // present wherever the device line reads it.
        const std::optional<std::string> usbSerial = ids ? Quoted(ids->serial) : std::nullopt;
        const std::optional<std::string> vendor = Quoted(state.vendor);
        const std::optional<std::string> product = Quoted(state.product);
        const std::optional<std::string> revision = Quoted(state.revision);
        const std::optional<std::string> serial = Quoted(state.serialNumber);
        if (!usbSerial || !vendor || !product || !revision || !serial) {
            error = "the state of disk " + disk + " cannot be written as a state line";
            return false;
        }
        // Several disks may share one device, and its line is written only for the first of them.
        if (devicesWritten.insert(device).second) {
            char line[160];
            // Each id is written as four upper-case hex digits, e.g. a vendor id of 0xAB as 00AB.
            std::snprintf(line, sizeof line, "device %s vid=%04X pid=%04X serial=", device.c_str(),
                          static_cast<unsigned>(ids->vendorId), static_cast<unsigned>(ids->productId));
            text += line + *usbSerial + "\n";
        }
        text += "disk " + disk + " vendor=" + *vendor + " product=" + *product + " revision=" + *revision +
                " serial=" + *serial + " power-cut=" + std::to_string(state.bridge.powerCutAfterChunks) +
                " lock=" + scenario_text::LockStateWord(state.encryption) +
                (state.bridge.noFirmware ? " no-firmware" : "") + "\n";
    }
    // On failure the error is the path followed by strerror(errno).
    if (!WriteFileAtomically(stateFile, text)) {
        error = stateFile.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace platform
