#include "platform/sim/SimScenario.h"

#include "platform/AtomicFile.h"
#include "platform/DeviceInstanceIds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace platform {

namespace {

// One line's words after the keyword and name: key=value settings and bare flags.
class Settings {
public:
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::set<std::string> used;

    std::optional<std::string> Take(const std::string& key)
    {
        used.insert(key);
        const auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    bool Flag(const std::string& name)
    {
        used.insert(name);
        return flags.count(name) != 0;
    }
    // The first setting the line's keyword does not know, if any.
    std::optional<std::string> Unknown() const
    {
        for (const auto& [key, value] : values) {
            if (used.count(key) == 0)
                return key;
        }
        for (const std::string& flag : flags) {
            if (used.count(flag) == 0)
                return flag;
        }
        return std::nullopt;
    }
};

struct ParseError {
    std::string reason;
};

// Splits a line into words at blanks; a double-quoted stretch (which may
// hold blanks) belongs to the word it is in, without the quotes.
std::vector<std::string> Words(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (!quoted && c == '#') {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        throw ParseError{"a quoted value is not closed"};
    if (inWord)
        words.push_back(word);
    return words;
}

unsigned long long Number(const std::string& key, const std::string& text, int base = 10)
{
    if (text.empty())
        throw ParseError{"\"" + key + "\" needs a number"};
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || text[0] == '-')
        throw ParseError{"\"" + key + "=" + text + "\" is not a number"};
    return value;
}

uint8_t Byte(const std::string& key, const std::string& text)
{
    const unsigned long long value = Number(key, text, 16);
    if (value > 0xFF)
        throw ParseError{"\"" + key + "=" + text + "\" is not a byte"};
    return static_cast<uint8_t>(value);
}

uint16_t HexId(const std::string& key, const std::string& text)
{
    uint16_t value = 0;
    if (!ParseHexId(text, value))
        throw ParseError{"\"" + key + "=" + text + "\" is not a four-digit hexadecimal id"};
    return value;
}

unsigned Small(const std::string& key, const std::string& text, unsigned limit)
{
    const unsigned long long value = Number(key, text);
    if (value > limit)
        throw ParseError{"\"" + key + "=" + text + "\" is larger than " + std::to_string(limit)};
    return static_cast<unsigned>(value);
}

const std::map<std::string, SimLockState>& LockStates()
{
    static const std::map<std::string, SimLockState> states = {
        {"nolock", SimLockState::NoLock},
        {"locked", SimLockState::Locked},
        {"unlocked", SimLockState::Unlocked},
        {"lockedout", SimLockState::LockedOut},
        {"lockedout-alt", SimLockState::LockedOutAlt},
        {"unknown", SimLockState::Unknown},
    };
    return states;
}

// The word a scenario uses for the drive's lock state; "none" without encryption.
std::string LockStateWord(const SimEncryption& encryption)
{
    if (!encryption.supported)
        return "none";
    for (const auto& [word, state] : LockStates())
        if (state == encryption.lockState)
            return word;
    return "unknown";
}

SimLockState LockState(const std::string& text)
{
    const std::map<std::string, SimLockState>& states = LockStates();
    const auto it = states.find(text);
    if (it == states.end())
        throw ParseError{"\"lock=" + text +
                         "\" is none of none, nolock, locked, unlocked, lockedout, "
                         "lockedout-alt, unknown"};
    return it->second;
}

int ErrorNumber(const std::string& text)
{
    static const std::map<std::string, int> names = {
        {"EBUSY", EBUSY}, {"EPERM", EPERM}, {"EACCES", EACCES}, {"EIO", EIO}, {"EINVAL", EINVAL}};
    if (const auto it = names.find(text); it != names.end())
        return it->second;
    return static_cast<int>(Small("error", text, 4095));
}

// Calls `each` with the words of every line that has any, numbering the
// lines from 1; a ParseError from a line comes back as "<source>:<n>: ...".
template <typename Each>
void ForEachLine(std::string_view text, const std::string& source, Each each)
{
    unsigned lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        try {
            const std::vector<std::string> words = Words(line);
            if (!words.empty())
                each(words);
        } catch (const ParseError& e) {
            throw ParseError{source + ":" + std::to_string(lineNumber) + ": " + e.reason};
        }
    }
}

// A "key=value" word or a bare flag into `settings`; a later value for the
// same key replaces the earlier one unless `once` (then it is an error).
void AddSetting(Settings& settings, const std::string& word, bool once)
{
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
        settings.flags.insert(word);
        return;
    }
    const std::string key = word.substr(0, eq);
    if (once && settings.values.count(key) != 0)
        throw ParseError{"\"" + key + "\" is given twice"};
    settings.values[key] = word.substr(eq + 1);
}

// What a state file may replace on each kind of line.
const std::map<std::string, std::set<std::string>>& StateKeys()
{
    static const std::map<std::string, std::set<std::string>> keys = {
        {"device", {"vid", "pid", "serial"}},
        {"disk", {"vendor", "product", "revision", "serial", "power-cut", "no-firmware", "lock"}},
    };
    return keys;
}

// "<keyword> <name>" of each line of a state file, with its words.
using StateLines = std::map<std::string, std::vector<std::string>>;

StateLines ParseStateLines(std::string_view text, const std::string& source)
{
    StateLines lines;
    ForEachLine(text, source, [&lines](const std::vector<std::string>& words) {
        const auto keys = StateKeys().find(words[0]);
        if (keys == StateKeys().end() || words.size() < 2)
            throw ParseError{"a state line is \"device NAME ...\" or \"disk NAME ...\""};
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string key = words[i].substr(0, words[i].find('='));
            if (keys->second.count(key) == 0)
                throw ParseError{"\"" + key + "\" is not kept in a state file"};
        }
        if (!lines.emplace(words[0] + " " + words[1], words).second)
            throw ParseError{words[0] + " " + words[1] + " is given twice"};
    });
    return lines;
}

class ScenarioBuilder {
public:
    explicit ScenarioBuilder(SimBackend& backend, StateLines state = {})
        : m_backend(backend), m_state(std::move(state))
    {
    }

    // What the state named that the scenario does not have.
    std::optional<std::string> UnusedState() const
    {
        for (const auto& [name, words] : m_state) {
            if (m_usedState.count(name) == 0)
                return name;
        }
        return std::nullopt;
    }

    void Line(const std::vector<std::string>& words)
    {
        const std::string& keyword = words[0];
        if (keyword == "title") {
            std::string title;
            for (size_t i = 1; i < words.size(); ++i)
                title += (i > 1 ? " " : "") + words[i];
            m_backend.SetTitle(title);
            return;
        }
        if (words.size() < 2)
            throw ParseError{"\"" + keyword + "\" needs a name"};
        Settings settings;
        for (size_t i = 2; i < words.size(); ++i)
            AddSetting(settings, words[i], true);
        LayState(keyword, words[1], settings);
        if (keyword == "hub" || keyword == "device")
            UsbDevice(keyword == "hub", words[1], settings);
        else if (keyword == "disk")
            Disk(words[1], settings);
        else if (keyword == "volume")
            Volume(words[1], settings);
        else if (keyword == "fault")
            Fault(words[1], settings);
        else if (keyword == "service")
            Service(words[1], settings);
        else if (keyword == "power")
            Power(words[1], settings);
        else if (keyword == "clock")
            ClockLine(words[1], settings);
        else
            throw ParseError{"unknown keyword \"" + keyword + "\""};
        if (const std::optional<std::string> unknown = settings.Unknown())
            throw ParseError{"\"" + *unknown + "\" means nothing to \"" + keyword + "\""};
    }

private:
    // The state an earlier run left replaces what it keeps of this line.
    void LayState(const std::string& keyword, const std::string& name, Settings& settings)
    {
        const auto state = m_state.find(keyword + " " + name);
        if (state == m_state.end())
            return;
        m_usedState.insert(state->first);
        const std::vector<std::string>& words = state->second;
        for (const std::string& key : StateKeys().at(keyword)) {
            // A state file written before the lock state was kept leaves
            // the scenario's lock state alone.
            const bool given = std::any_of(words.begin(), words.end(),
                                           [&key](const std::string& word) { return word.rfind(key + "=", 0) == 0; });
            if (key == "lock" && !given)
                continue;
            settings.values.erase(key);
            settings.flags.erase(key);
        }
        for (size_t i = 2; i < words.size(); ++i)
            AddSetting(settings, words[i], false);
    }

    void UsbDevice(bool hub, const std::string& name, Settings& s)
    {
        SimUsbDeviceSpec spec;
        spec.name = name;
        spec.hub = hub;
        const std::optional<std::string> vid = s.Take("vid");
        const std::optional<std::string> pid = s.Take("pid");
        if (!hub && (!vid || !pid))
            throw ParseError{"a device needs vid= and pid="};
        if (vid)
            spec.vendorId = HexId("vid", *vid);
        if (pid)
            spec.productId = HexId("pid", *pid);
        spec.serial = s.Take("serial").value_or("");
        spec.parent = s.Take("parent").value_or("");
        spec.service = s.Take("service").value_or("");
        if (const auto v = s.Take("arrive"))
            spec.arriveScan = Small("arrive", *v, 1000000);
        if (const auto v = s.Take("leave"))
            spec.leaveScan = Small("leave", *v, 1000000);
        if (hub) {
            spec.usb3 = s.Flag("usb3");
        } else {
            spec.uas = s.Flag("uas");
            if (const auto v = s.Take("interfaces"))
                spec.interfaces = Small("interfaces", *v, 32);
            if (spec.interfaces == 0)
                throw ParseError{"a device has at least one interface"};
        }
        std::string error;
        if (!m_backend.Tree().AddUsbDevice(spec, error))
            throw ParseError{error};
    }

    void Disk(const std::string& name, Settings& s)
    {
        SimDiskSpec spec;
        spec.name = name;
        spec.device = s.Take("device").value_or("");
        if (spec.device.empty())
            throw ParseError{"a disk needs device="};
        if (const auto v = s.Take("lun"))
            spec.lun = Small("lun", *v, 255);
        spec.cdrom = s.Flag("cdrom");
        SimDriveState& state = spec.state;
        state.serialNumber = "QV-" + name;
        // A bridge without firmware answers as its boot loader; explicit
        // inquiry settings below still win.
        if (s.Flag("no-firmware")) {
            state.bridge.noFirmware = true;
            state.vendor = kSimBootLoaderVendor;
            state.product = kSimBootLoaderProduct;
            state.revision = kSimBootLoaderRevision;
            state.serialNumber = kSimBridgeDefaultSerial;
        }
        if (const auto v = s.Take("bridge")) {
            if (*v == "plx")
                state.bridge.family = SimBridgeFamily::Plx;
            else if (*v == "initio")
                state.bridge.family = SimBridgeFamily::Initio;
            else
                throw ParseError{"\"bridge=" + *v + "\" is none of plx, initio"};
        }
        if (s.Flag("no-flash"))
            state.bridge.flashCommands = false;
        if (const auto v = s.Take("power-cut"))
            state.bridge.powerCutAfterChunks = Small("power-cut", *v, 1000000);
        if (const auto v = s.Take("reenumerate-ms"))
            state.bridge.reenumerationMs = Small("reenumerate-ms", *v, 600000);
        if (const auto v = s.Take("vendor"))
            state.vendor = *v;
        if (const auto v = s.Take("product"))
            state.product = *v;
        if (const auto v = s.Take("revision"))
            state.revision = *v;
        if (const auto v = s.Take("serial"))
            state.serialNumber = *v;
        if (const auto v = s.Take("lock"); v && *v != "none") {
            state.encryption.supported = true;
            state.encryption.lockState = LockState(*v);
        }
        if (const auto v = s.Take("unlock-after")) {
            // Only a locked drive is unlocked; one that a state file shows
            // in another lock state (unlocked by an earlier run, or erased)
            // keeps the setting without effect.
            if (!state.encryption.supported)
                throw ParseError{"unlock-after= needs lock=locked"};
            state.encryption.unlockAfterReads = Small("unlock-after", *v, 1000000);
        }
        if (const auto v = s.Take("units"))
            state.enclosureUnitCount = static_cast<uint8_t>(Small("units", *v, 255));
        if (const auto v = s.Take("unit"))
            state.unitIndex = static_cast<uint8_t>(Small("unit", *v, 255));
        if (s.Flag("no-unit-queries"))
            state.supportsUnitQueries = false;
        if (const auto v = s.Take("blocks"))
            state.blockCount = Number("blocks", *v);
        if (const auto v = s.Take("blocksize"))
            state.blockSize = Small("blocksize", *v, 1u << 20);
        if (const auto v = s.Take("inquiry-length"))
            state.standardInquiryLength = Small("inquiry-length", *v, 255);
        if (const auto v = s.Take("not-ready"))
            state.notReadyBecomingReady = Small("not-ready", *v, 1000);
        state.needsStartUnit = s.Flag("needs-start");
        std::string error;
        if (!m_backend.Tree().AddDisk(spec, error))
            throw ParseError{error};
    }

    void Volume(const std::string& name, Settings& s)
    {
        SimVolumeSpec spec;
        spec.name = name;
        spec.disk = s.Take("disk").value_or("");
        spec.mountPoint = s.Take("path").value_or("");
        if (!m_backend.Tree().HasDisk(spec.disk))
            throw ParseError{"a volume needs disk= naming a disk defined before"};
        spec.busy = s.Flag("busy");
        if (const auto v = s.Take("error"))
            spec.unmountError = ErrorNumber(*v);
        std::string error;
        if (!m_backend.SimVolumes().AddVolume(spec, error))
            throw ParseError{error};
    }

    void Fault(const std::string& diskName, Settings& s)
    {
        const std::shared_ptr<SimScsiDrive> drive = m_backend.Tree().Drive(diskName);
        if (!drive)
            throw ParseError{"a fault needs the name of a disk defined before"};
        static const std::map<std::string, SimFaultKind> kinds = {
            {"sense", SimFaultKind::Sense},      {"status", SimFaultKind::Status},
            {"timeout", SimFaultKind::TimeOut},  {"io", SimFaultKind::IoError},
            {"short", SimFaultKind::ShortReply}, {"byte", SimFaultKind::WrongReplyByte},
            {"removal", SimFaultKind::Removal},  {"power", SimFaultKind::PowerCut},
        };
        const std::string kindText = s.Take("kind").value_or("");
        const auto kind = kinds.find(kindText);
        if (kind == kinds.end())
            throw ParseError{"\"kind=" + kindText + "\" is none of sense, status, timeout, io, short, byte, removal, power"};
        SimFault fault = SimFault::Of(kind->second);
        if (const auto v = s.Take("opcode"))
            fault.opcode = Byte("opcode", *v);
        if (const auto v = s.Take("skip"))
            fault.skip = Small("skip", *v, 1000000);
        if (const auto v = s.Take("times"))
            fault.times = Small("times", *v, 1000000);
        if (const auto v = s.Take("key"))
            fault.senseKey = Byte("key", *v);
        if (const auto v = s.Take("asc"))
            fault.asc = Byte("asc", *v);
        if (const auto v = s.Take("ascq"))
            fault.ascq = Byte("ascq", *v);
        fault.descriptorSense = s.Flag("descriptor");
        if (const auto v = s.Take("status"))
            fault.status = Byte("status", *v);
        if (const auto v = s.Take("bytes"))
            fault.replyBytes = Small("bytes", *v, 65535);
        if (const auto v = s.Take("offset"))
            fault.byteOffset = Small("offset", *v, 65535);
        if (const auto v = s.Take("value"))
            fault.byteValue = Byte("value", *v);
        drive->Modify([&fault](SimDriveState& state) { state.faults.push_back(fault); });
    }

    void Service(const std::string& name, Settings& s)
    {
        SimServiceSpec spec;
        spec.name = name.size() > 8 && name.compare(name.size() - 8, 8, ".service") == 0 ? name : name + ".service";
        static const std::map<std::string, ServiceState> states = {
            {"running", ServiceState::Running},
            {"starting", ServiceState::Starting},
            {"stopped", ServiceState::Stopped},
        };
        const std::string stateText = s.Take("state").value_or("running");
        const auto state = states.find(stateText);
        if (state == states.end())
            throw ParseError{"\"state=" + stateText + "\" is none of running, starting, stopped"};
        spec.state = state->second;
        if (const auto v = s.Take("stop-ms")) {
            if (*v == "never")
                spec.stopTime.reset();
            else
                spec.stopTime = std::chrono::milliseconds(Small("stop-ms", *v, 3600000));
        }
        spec.refuseStop = s.Flag("refuse-stop");
        if (!m_backend.SimServices().AddService(spec))
            throw ParseError{"the service " + spec.name + " is declared twice"};
    }

    // The machine's power supply; the name says what feeds it: "mains" or
    // "battery".
    void Power(const std::string& source, Settings& s)
    {
        if (source != "mains" && source != "battery")
            throw ParseError{"\"power\" is followed by mains or battery"};
        SimPowerSpec spec;
        spec.onBattery = source == "battery";
        spec.battery = spec.onBattery || s.Flag("with-battery");
        if (const auto v = s.Take("charge"))
            spec.percent = static_cast<double>(Small("charge", *v, 100));
        spec.inhibitorService = !s.Flag("no-logind");
        spec.upower = !s.Flag("no-upower");
        m_backend.SimPower().Configure(spec);
    }

    // How time passes: "instant" (every wait is over at once, the default)
    // or "real" (waits take as long as they say, for a person watching).
    void ClockLine(const std::string& pace, Settings& s)
    {
        if (pace != "instant" && pace != "real")
            throw ParseError{"\"clock\" is followed by instant or real"};
        m_backend.SimTime().SetRealTime(pace == "real");
        if (const auto v = s.Take("flash-chunk-ms"))
            m_backend.Tree().SetFlashChunkMs(Small("flash-chunk-ms", *v, 60000));
    }

    SimBackend& m_backend;
    StateLines m_state;
    std::set<std::string> m_usedState;
};

} // namespace

std::unique_ptr<SimBackend> ParseSimScenario(std::string_view text, const std::string& sourceName, std::string& error)
{
    return ParseSimScenario(text, sourceName, {}, {}, error);
}

std::unique_ptr<SimBackend> ParseSimScenario(std::string_view text, const std::string& sourceName,
                                             std::string_view stateText, const std::string& stateSource,
                                             std::string& error)
{
    auto backend = std::make_unique<SimBackend>();
    StateLines state;
    try {
        state = ParseStateLines(stateText, stateSource);
    } catch (const ParseError& e) {
        error = e.reason;
        return nullptr;
    }
    ScenarioBuilder builder(*backend, std::move(state));
    try {
        ForEachLine(text, sourceName, [&builder](const std::vector<std::string>& words) { builder.Line(words); });
    } catch (const ParseError& e) {
        error = e.reason;
        return nullptr;
    }
    if (const std::optional<std::string> unused = builder.UnusedState()) {
        error = stateSource + ": the scenario " + sourceName + " has no " + *unused;
        return nullptr;
    }
    error.clear();
    return backend;
}

namespace {

std::optional<std::string> ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A value as a state line keeps it; nullopt for one the format cannot hold.
std::optional<std::string> Quoted(const std::string& value)
{
    if (value.find_first_of("\"#\n\r") != std::string::npos)
        return std::nullopt;
    return "\"" + value + "\"";
}

} // namespace

std::unique_ptr<SimBackend> LoadSimScenario(const std::filesystem::path& file, std::string& error)
{
    return LoadSimScenario(file, {}, error);
}

std::unique_ptr<SimBackend> LoadSimScenario(const std::filesystem::path& file, const std::filesystem::path& stateFile,
                                            std::string& error)
{
    const std::optional<std::string> text = ReadText(file);
    if (!text) {
        error = file.string() + ": cannot be read";
        return nullptr;
    }
    std::string state;
    if (!stateFile.empty()) {
        std::error_code ignored;
        if (std::filesystem::exists(stateFile, ignored)) {
            const std::optional<std::string> kept = ReadText(stateFile);
            if (!kept) {
                error = stateFile.string() + ": cannot be read";
                return nullptr;
            }
            state = *kept;
        }
    }
    return ParseSimScenario(*text, file.string(), state, stateFile.string(), error);
}

SimBackend::~SimBackend()
{
    // Nobody is left to tell; the next run then starts from the scenario.
    std::string ignored;
    if (!m_stateFile.empty())
        (void)SaveSimState(*this, m_stateFile, ignored);
}

bool SaveSimState(const SimBackend& backend, const std::filesystem::path& stateFile, std::string& error)
{
    const SimDeviceTree& tree = backend.Tree();
    std::string text = "# The simulated drives as the last run left them; read with the scenario they belong to.\n";
    std::set<std::string> devicesWritten;
    for (const std::string& disk : tree.DiskNames()) {
        const std::string device = tree.DeviceOfDisk(disk);
        const std::optional<SimDeviceIds> ids = tree.DeviceIds(device);
        const SimDriveState state = tree.Drive(disk)->State();
        const std::optional<std::string> usbSerial = ids ? Quoted(ids->serial) : std::nullopt;
        const std::optional<std::string> vendor = Quoted(state.vendor);
        const std::optional<std::string> product = Quoted(state.product);
        const std::optional<std::string> revision = Quoted(state.revision);
        const std::optional<std::string> serial = Quoted(state.serialNumber);
        if (!usbSerial || !vendor || !product || !revision || !serial) {
            error = "the state of disk " + disk + " cannot be written as a state line";
            return false;
        }
        if (devicesWritten.insert(device).second) {
            char line[160];
            std::snprintf(line, sizeof line, "device %s vid=%04X pid=%04X serial=", device.c_str(),
                          static_cast<unsigned>(ids->vendorId), static_cast<unsigned>(ids->productId));
            text += line + *usbSerial + "\n";
        }
        text += "disk " + disk + " vendor=" + *vendor + " product=" + *product + " revision=" + *revision +
                " serial=" + *serial + " power-cut=" + std::to_string(state.bridge.powerCutAfterChunks) +
                " lock=" + LockStateWord(state.encryption) + (state.bridge.noFirmware ? " no-firmware" : "") + "\n";
    }
    if (!WriteFileAtomically(stateFile, text)) {
        error = stateFile.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace platform
