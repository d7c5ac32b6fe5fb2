// The scenario reader: each line of a scenario file builds its part of a
// simulated system (hubs, USB devices, disks, volumes, faults, services, the
// machine's power and clock), with the state an earlier run left laid over
// the lines it names.
#include "platform/sim/SimScenario.h"

#include "platform/sim/SimStateFile.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace platform {

using namespace scenario_text;

namespace {

// A number into a field of its own type (the tables have checked its limit).
template <typename Field> void Set(Field& field, unsigned long long value)
{
    // A plain narrowing cast: it relies on each table's limit fitting the field, e.g. "units"
    // stops at 255 for a uint8_t and "blocksize" at 1 << 20 for a uint32_t.
    field = static_cast<Field>(value);
}

// The disk line's numbers.
constexpr NumberKey<SimDriveState> kDiskNumbers[] = {
    {"power-cut", 1000000, false, [](SimDriveState& d, unsigned long long v) { Set(d.bridge.powerCutAfterChunks, v); }},
    {"reenumerate-ms", 600000, false, [](SimDriveState& d, unsigned long long v) { Set(d.bridge.reenumerationMs, v); }},
    {"units", 255, false, [](SimDriveState& d, unsigned long long v) { Set(d.enclosureUnitCount, v); }},
    {"unit", 255, false, [](SimDriveState& d, unsigned long long v) { Set(d.unitIndex, v); }},
    {"blocks", std::numeric_limits<unsigned long long>::max(), false,
     [](SimDriveState& d, unsigned long long v) { Set(d.blockCount, v); }},
    {"blocksize", 1u << 20, false, [](SimDriveState& d, unsigned long long v) { Set(d.blockSize, v); }},
    {"inquiry-length", 255, false, [](SimDriveState& d, unsigned long long v) { Set(d.standardInquiryLength, v); }},
    {"not-ready", 1000, false, [](SimDriveState& d, unsigned long long v) { Set(d.notReadyBecomingReady, v); }},
};

// The disk line's inquiry texts.
constexpr struct {
    const char* key;
    // A pointer to member, so Disk can assign each text with state.*field from one loop.
    std::string SimDriveState::*field;
} kDiskTexts[] = {
    {"vendor", &SimDriveState::vendor},
    {"product", &SimDriveState::product},
    {"revision", &SimDriveState::revision},
    {"serial", &SimDriveState::serialNumber},
};

// The fault line's numbers.
constexpr NumberKey<SimFault> kFaultNumbers[] = {
    {"opcode", 0xFF, true, [](SimFault& f, unsigned long long v) { f.opcode = static_cast<uint8_t>(v); }},
    {"skip", 1000000, false, [](SimFault& f, unsigned long long v) { Set(f.skip, v); }},
    {"times", 1000000, false, [](SimFault& f, unsigned long long v) { Set(f.times, v); }},
    {"key", 0xFF, true, [](SimFault& f, unsigned long long v) { Set(f.senseKey, v); }},
    {"asc", 0xFF, true, [](SimFault& f, unsigned long long v) { Set(f.asc, v); }},
    {"ascq", 0xFF, true, [](SimFault& f, unsigned long long v) { Set(f.ascq, v); }},
    {"status", 0xFF, true, [](SimFault& f, unsigned long long v) { Set(f.status, v); }},
    {"bytes", 65535, false, [](SimFault& f, unsigned long long v) { Set(f.replyBytes, v); }},
    {"offset", 65535, false, [](SimFault& f, unsigned long long v) { Set(f.byteOffset, v); }},
    {"value", 0xFF, true, [](SimFault& f, unsigned long long v) { Set(f.byteValue, v); }},
};

// Turns one scenario line at a time into parts of the backend, laying the saved state over lines
// it names first. Later lines can refer to disks made by earlier ones, so line order matters.
class ScenarioBuilder {
public:
    explicit ScenarioBuilder(SimBackend& backend, StateLines state = {}) : m_backend(backend), m_state(std::move(state))
    {
    }

    // What the state named that the scenario does not have.
    std::optional<std::string> UnusedState() const
    {
        // Returns only the first state entry no scenario line claimed, in the iteration order of
        // StateLines.
        for (const auto& [name, words] : m_state) {
            if (m_usedState.count(name) == 0)
                return name;
        }
        return std::nullopt;
    }

    void Line(const std::vector<std::string>& words)
    {
        const std::string& keyword = words[0];
        // A title takes no name; its words are joined with single spaces, so the spacing of the
        // line is not kept.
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
        // Settings start at the third word; the scenario's settings are added with true here, and
        // the state's with false in LayState.
        for (size_t i = 2; i < words.size(); ++i)
            AddSetting(settings, words[i], true);
        // The state goes in before dispatch, so the handler below reads the state's values as if
        // the scenario had written them.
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
        // Checked only after the handler ran, so the keys it took are gone and what remains is a
        // setting this keyword does not read; e.g. uas on a hub is never read by UsbDevice and
        // lands here.
        if (const std::optional<std::string> unknown = settings.Unknown())
            throw ParseError{"\"" + *unknown + "\" means nothing to \"" + keyword + "\""};
    }

private:
    // The state an earlier run left replaces what it keeps of this line.
    void LayState(const std::string& keyword, const std::string& name, Settings& settings)
    {
        // State entries are keyed by keyword and name, e.g. "disk d1".
        const auto state = m_state.find(keyword + " " + name);
        if (state == m_state.end())
            return;
        // Marked as used so UnusedState does not report this entry.
        m_usedState.insert(state->first);
        const std::vector<std::string>& words = state->second;
        // Each key the state keeps wipes the scenario's value and flag, even when the state line
        // lacks that key; lock is the one exception, e.g. a scenario's lock=locked survives a
        // state line without lock=.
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
        // State lines share the scenario layout, keyword and name first, so their settings also
        // start at the third word.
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
        // Hubs may leave out their ids; a device needs both.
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
            // Checked after the optional setting, so both an explicit interfaces=0 and a zero
            // default are refused.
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
        // Default serial from the disk name, e.g. disk d1 gets "QV-d1"; no-firmware and then
        // serial= can override it.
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
        // The numbers and texts come after no-firmware, so an explicit vendor=, product=,
        // revision= or serial= beats the boot loader identity.
        TakeNumbers(s, kDiskNumbers, state);
        for (const auto& text : kDiskTexts) {
            if (const auto v = s.Take(text.key))
                state.*text.field = *v;
        }
        // lock=none, or no lock= at all, leaves encryption unsupported; any other value turns it
        // on with the parsed state.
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
        if (s.Flag("no-unit-queries"))
            state.supportsUnitQueries = false;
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
        // A missing disk= leaves the name empty, so it gets the same error as a disk never
        // defined.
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
        // A fault line must follow the disk line it names, because the drive is looked up in the
        // tree built so far.
        const std::shared_ptr<SimScsiDrive> drive = m_backend.Tree().Drive(diskName);
        if (!drive)
            throw ParseError{"a fault needs the name of a disk defined before"};
        static const std::map<std::string, SimFaultKind> kinds = {
            {"sense", SimFaultKind::Sense},      {"status", SimFaultKind::Status},
            {"timeout", SimFaultKind::TimeOut},  {"io", SimFaultKind::IoError},
            {"short", SimFaultKind::ShortReply}, {"byte", SimFaultKind::WrongReplyByte},
            {"removal", SimFaultKind::Removal},  {"power", SimFaultKind::PowerCut},
        };
        // kind= is required: an absent kind becomes an empty text, which matches no entry and is
        // refused.
        const std::string kindText = s.Take("kind").value_or("");
        const auto kind = kinds.find(kindText);
        if (kind == kinds.end())
            throw ParseError{"\"kind=" + kindText +
                             "\" is none of sense, status, timeout, io, short, byte, removal, power"};
        // Starts as every command (no opcode), skip 0, times 1; the number settings below can
        // change each of these.
        SimFault fault = SimFault::Of(kind->second);
        TakeNumbers(s, kFaultNumbers, fault);
        fault.descriptorSense = s.Flag("descriptor");
        // The fault is appended to the drive's state through Modify, so the drive holds its own
        // copy.
        drive->Modify([&fault](SimDriveState& state) { state.faults.push_back(fault); });
    }

    void Service(const std::string& name, Settings& s)
    {
        SimServiceSpec spec;
        // ".service" is added unless the name already ends with it, e.g. "udisks2" becomes
        // "udisks2.service".
        spec.name = name.size() > 8 && name.compare(name.size() - 8, 8, ".service") == 0 ? name : name + ".service";
        static const std::map<std::string, ServiceState> states = {
            {"running", ServiceState::Running},
            {"starting", ServiceState::Starting},
            {"stopped", ServiceState::Stopped},
        };
        // A service declared without state= is running.
        const std::string stateText = s.Take("state").value_or("running");
        const auto state = states.find(stateText);
        if (state == states.end())
            throw ParseError{"\"state=" + stateText + "\" is none of running, starting, stopped"};
        spec.state = state->second;
        if (const auto v = s.Take("stop-ms")) {
            // "never" leaves stopTime empty; any other value is milliseconds, up to one hour.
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
        // A machine on battery always has one; on mains it has one only with with-battery.
        spec.battery = spec.onBattery || s.Flag("with-battery");
        if (const auto v = s.Take("charge"))
            spec.percent = static_cast<double>(Small("charge", *v, 100));
        spec.inhibitorService = !s.Flag("no-logind");
        spec.upower = !s.Flag("no-upower");
        // Configure replaces the whole spec, so a second power line overrides every field of the
        // first, including the service switches.
        m_backend.SimPower().Configure(spec);
    }

    // How time passes: "instant" (every wait is over at once, the default)
    // or "real" (waits take as long as they say, for a person watching).
    void ClockLine(const std::string& pace, Settings& s)
    {
        if (pace != "instant" && pace != "real")
            throw ParseError{"\"clock\" is followed by instant or real"};
        // Only instant and real reach this point, so the flag is true just for real.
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
    // With no state text, every line keeps the scenario's own settings, and UnusedState can never
    // report anything.
    return ParseSimScenario(text, sourceName, {}, {}, error);
}

std::unique_ptr<SimBackend> ParseSimScenario(std::string_view text, const std::string& sourceName,
                                             std::string_view stateText, const std::string& stateSource,
                                             std::string& error)
{
    auto backend = std::make_unique<SimBackend>();
    StateLines state;
    try {
        // The state is parsed first, so a broken state file fails before any scenario line builds
        // anything.
        state = ParseStateLines(stateText, stateSource);
    } catch (const ParseError& e) {
        error = e.reason;
        return nullptr;
    }
    ScenarioBuilder builder(*backend, std::move(state));
    try {
        ForEachLine(text, sourceName, [&builder](const std::vector<std::string>& words) { builder.Line(words); });
    } catch (const ParseError& e) {
        // On any line error the partly built backend is dropped with its unique_ptr, and only the
        // reason is returned.
        error = e.reason;
        return nullptr;
    }
    // Checked after all lines, since any later line could still claim a state entry; e.g. a state
    // entry "disk d2" with no disk d2 line fails here.
    if (const std::optional<std::string> unused = builder.UnusedState()) {
        error = stateSource + ": the scenario " + sourceName + " has no " + *unused;
        return nullptr;
    }
    // Cleared on success, so a caller that reuses error does not see an older message.
    error.clear();
    return backend;
}

std::unique_ptr<SimBackend> LoadSimScenario(const std::filesystem::path& file, std::string& error)
{
    // An empty state path means no state file at all.
    return LoadSimScenario(file, {}, error);
}

std::unique_ptr<SimBackend> LoadSimScenario(const std::filesystem::path& file, const std::filesystem::path& stateFile,
                                            std::string& error)
{
    const std::optional<std::string> text = ReadTextFile(file);
    if (!text) {
        error = file.string() + ": cannot be read";
        return nullptr;
    }
    std::string state;
    if (!stateFile.empty()) {
        std::error_code ignored;
        // A state file that does not exist, or whose existence cannot be checked, counts as no
        // state. One that exists but cannot be read is an error.
        if (std::filesystem::exists(stateFile, ignored)) {
            const std::optional<std::string> kept = ReadTextFile(stateFile);
            if (!kept) {
                error = stateFile.string() + ": cannot be read";
                return nullptr;
            }
            state = *kept;
        }
    }
    // The paths' strings become the source names in any error message.
    return ParseSimScenario(*text, file.string(), state, stateFile.string(), error);
}

} // namespace platform
