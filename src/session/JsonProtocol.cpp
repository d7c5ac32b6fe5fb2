/*
 * Converts session events to one-line JSON texts and reads them back, and does the same for the
 * commands sent in reply. Buttons and panels travel by name, through two tables that are searched
 * both ways. The writers (PanelLine, ProgressLine and the rest) produce events that ParseEvent
 * turns back into an Event, and ParseCommand reads what ButtonCommandLine and CommandLine write.
 * Reading is lenient: missing or null optional fields keep their defaults, and unknown names and
 * event kinds are tolerated. Only a wrong type, a missing required field or an out-of-range number
 * rejects a line.
 */
#include "session/JsonProtocol.h"

#include "controller/PanelNumbers.h"
#include "framework/MsgRecords.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <utility>

namespace json_protocol {

namespace {

using nlohmann::json;

// Each table is searched linearly. A number or name missing from it maps to nullptr or nullopt.
constexpr std::array<std::pair<int, const char*>, 7> kButtons{{
    {QV_FWMSG_APP_BTN_CONTINUE, "continue"},
    {QV_FWMSG_APP_BTN_ACCEPT, "accept"},
    {QV_FWMSG_APP_BTN_RESCAN, "rescan"},
    {QV_FWMSG_APP_BTN_ERASE, "erase"},
    {QV_FWMSG_APP_BTN_UPDATE, "update"},
    {QV_FWMSG_APP_BTN_EXIT, "exit"},
    {kUnlockButton, "unlock"},
}};

constexpr std::array<std::pair<int, const char*>, 12> kPanels{{
    {kPanelNotAdmin, "not-admin"},
    {kPanelWelcome, "welcome"},
    {kPanelEula, "licence"},
    {kPanelScanDrives, "scanning"},
    {kPanelNoDrive, "no-drive"},
    {kPanelMultipleDrives, "multiple-drives"},
    {kPanelDriveLockedOut, "locked-out"},
    {kPanelWrongLevel, "wrong-level"},
    {kPanelConfirmDrive, "confirm"},
    {kPanelPasswordEntry, "locked"},
    {kPanelUpdateDrive, "updating"},
    {kPanelUpdateComplete, "finished"},
}};

template <size_t N> const char* NameOf(const std::array<std::pair<int, const char*>, N>& table, int value)
{
    for (const auto& [number, name] : table)
        if (number == value)
            return name;
    return nullptr;
}

template <size_t N>
std::optional<int> NumberOf(const std::array<std::pair<int, const char*>, N>& table, std::string_view wanted)
{
    for (const auto& [number, name] : table)
        if (wanted == name)
            return number;
    return std::nullopt;
}

// Invalid UTF-8 (a drive's name as it answered) becomes U+FFFD rather than
// an exception.
std::string Dump(const json& value)
{
    // The output is compact (indent -1) with no ASCII escaping, and control characters are
    // escaped, so each text stays on one line.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json EventObject(const char* kind)
{
    return json{{"event", kind}};
}

// The id given back: only a string or a number is kept.
void AddId(json& event, const std::string& id)
{
    // An id is kept as its JSON text, e.g. "\"a1\"" or "7", so parsing it restores the original
    // string or number. An empty id means there is none and adds no field.
    if (!id.empty())
        event["id"] = json::parse(id, nullptr, false);
}

CommandError Error(const char* code, std::string message, std::string id = {})
{
    return CommandError{code, std::move(message), std::move(id)};
}

} // namespace

const char* ButtonName(int msgId)
{
    return NameOf(kButtons, msgId);
}

std::optional<int> ButtonByName(std::string_view name)
{
    return NumberOf(kButtons, name);
}

const char* PanelName(int panel)
{
    return NameOf(kPanels, panel);
}

std::optional<int> PanelByName(std::string_view name)
{
    return NumberOf(kPanels, name);
}

std::variant<Command, CommandError> ParseCommand(std::string_view line)
{
    // The length is checked before parsing, so oversized input is never parsed.
    if (line.size() > kMaxLineLength)
        return Error("too-long", "a command line is at most " + std::to_string(kMaxLineLength) + " bytes");
    const json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_discarded())
        return Error("malformed", "not a JSON text");
    if (!parsed.is_object())
        return Error("malformed", "a command is a JSON object");
    std::string id;
    // The id is read before anything else can fail, so errors about the command still carry it
    // back. Ids of other types are dropped.
    if (const auto found = parsed.find("id"); found != parsed.end() && (found->is_string() || found->is_number()))
        id = Dump(*found);
    const auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string())
        return Error("malformed", "\"command\" names the command as a string", id);
    const std::string& name = command->get_ref<const std::string&>();
    Command result;
    result.id = id;
    // Example: {"command":"button","button":"update","id":3} gives a Button command with
    // QV_FWMSG_APP_BTN_UPDATE and the id "3".
    if (name == "button") {
        const auto button = parsed.find("button");
        if (button == parsed.end() || !button->is_string())
            return Error("malformed", "\"button\" names the button as a string", id);
        const std::optional<int> msgId = ButtonByName(button->get_ref<const std::string&>());
        if (!msgId)
            return Error("unknown-button", "no button is called " + Dump(*button), id);
        result.kind = Command::Kind::Button;
        result.button = *msgId;
        return result;
    }
    if (name == "exit") {
        result.kind = Command::Kind::Exit;
        return result;
    }
    if (name == "firmware-revision") {
        result.kind = Command::Kind::FirmwareRevision;
        return result;
    }
    // The command value is dumped as JSON, so it appears quoted in the message.
    return Error("unknown-command", "no command is called " + Dump(*command), id);
}

std::string HelloLine()
{
    json event = EventObject("hello");
    event["protocol"] = kVersion;
    event["program"] = "qv-fwupdater";
    return Dump(event);
}

std::string PanelLine(const SessionEvent& event, const PanelExtras& extras)
{
    const MainDlgFields& f = event.fields;
    json line = EventObject("panel");
    // A panel with no name is sent as null. Its number always goes alongside, so readers still
    // have it.
    line["panel"] = PanelName(event.panel) != nullptr ? json(PanelName(event.panel)) : json(nullptr);
    line["number"] = event.panel;
    line["result"] = event.result;
    line["fields"] = json{
        {"app_version", f.AppVersionText},
        {"new_firmware_version", f.NewFirmwareVersion},
        {"scan_status", f.ScanStatusText},
        {"drive_description", f.DriveDescription},
        {"drive_name", f.DriveName},
        {"support_url", f.SupportUrl},
        {"product_name", f.ProductName},
        {"firmware_version_known", f.FirmwareVersionKnown},
        {"has_external_power", f.HasExternalPower},
        {"firmware_up_to_date", f.FirmwareUpToDate},
    };
    json buttons = json::array();
    // Buttons with no name in the table are left out rather than sent as null.
    for (const int button : extras.buttons)
        if (const char* name = ButtonName(button))
            buttons.push_back(name);
    line["buttons"] = std::move(buttons);
    if (extras.defaultButton)
        if (const char* name = ButtonName(*extras.defaultButton))
            line["default"] = name;
    line["text"] = extras.text;
    if (extras.firmwareRevision)
        line["firmware_revision"] = *extras.firmwareRevision;
    return Dump(line);
}

std::string ProgressLine(const SessionEvent& event, std::chrono::steady_clock::time_point now)
{
    json line = EventObject("progress");
    line["done"] = event.done;
    line["total"] = event.total;
    // quiet_ms is the time since the event's stamp. An unset stamp reads as 0, and a stamp after
    // now is clamped to 0. Example: an event stamped 1.5 s before now gives 1500.
    const auto quiet = event.at == std::chrono::steady_clock::time_point{}
                           ? std::chrono::milliseconds(0)
                           : std::chrono::duration_cast<std::chrono::milliseconds>(now - event.at);
    line["quiet_ms"] = std::max<int64_t>(0, quiet.count());
    // A negative remaining time means unknown and is sent as null.
    line["remaining_ms"] = event.remainingMs >= 0 ? json(event.remainingMs) : json(nullptr);
    return Dump(line);
}

std::string WaitingLine(const SessionEvent& event)
{
    json line = EventObject("waiting");
    line["longest_ms"] = event.longestMs;
    return Dump(line);
}

std::string StoppedLine(std::optional<int> result, int status)
{
    json line = EventObject("stopped");
    line["result"] = result ? json(*result) : json(nullptr);
    line["status"] = status;
    return Dump(line);
}

std::string ErrorLine(const CommandError& error)
{
    json line = EventObject("error");
    line["error"] = error.code;
    line["message"] = error.message;
    AddId(line, error.id);
    return Dump(line);
}

std::string UnlockLine(Session::UnlockCheck check, const std::string& id)
{
    json line = EventObject("unlock");
    switch (check) {
    case Session::UnlockCheck::Unlocked:
        line["state"] = "unlocked";
        break;
    case Session::UnlockCheck::StillLocked:
        line["state"] = "still-locked";
        break;
    case Session::UnlockCheck::Failed:
        line["state"] = "failed";
        break;
    }
    AddId(line, id);
    return Dump(line);
}

std::string FirmwareRevisionLine(const std::string& revision, const std::string& id)
{
    json line = EventObject("firmware-revision");
    line["revision"] = revision;
    AddId(line, id);
    return Dump(line);
}

std::string ChoseLine(int button)
{
    json line = EventObject("chose");
    // A button with no name is sent as null.
    line["button"] = ButtonName(button) != nullptr ? json(ButtonName(button)) : json(nullptr);
    return Dump(line);
}

namespace {

// Reads an optional field: false only when it is there with another type.
template <class T> bool Read(const json& object, const char* key, T& out)
{
    const auto found = object.find(key);
    // A missing or null field leaves out unchanged and succeeds.
    if (found == object.end() || found->is_null())
        return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean())
            return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string())
            return false;
    } else if constexpr (std::is_unsigned_v<T>) {
        // The parser marks non-negative integers as unsigned, so a negative value fails for an
        // unsigned field. Signed fields accept either kind.
        if (!found->is_number_unsigned())
            return false;
    } else {
        if (!found->is_number_integer())
            return false;
    }
    // A number outside the field's range is no number of ours.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        using Wide = std::conditional_t<std::is_unsigned_v<T>, uint64_t, int64_t>;
        const Wide value = found->get<Wide>();
        // Example: 70000 for a uint16_t field is above its maximum, so the read fails and out is
        // left untouched.
        if (value < static_cast<Wide>(std::numeric_limits<T>::min()) ||
            value > static_cast<Wide>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(value);
        return true;
    } else {
        out = found->get<T>();
        return true;
    }
}

// A field that must be there.
template <class T> bool Require(const json& object, const char* key, T& out)
{
    // Unlike Read, a missing or null field fails here.
    return object.contains(key) && !object[key].is_null() && Read(object, key, out);
}

bool ReadFields(const json& line, MainDlgFields& f)
{
    const auto found = line.find("fields");
    // A missing fields object keeps the defaults. The chain stops at the first wrongly typed
    // field, and the fields read before it stay written.
    if (found == line.end())
        return true;
    if (!found->is_object())
        return false;
    const json& o = *found;
    return Read(o, "app_version", f.AppVersionText) && Read(o, "new_firmware_version", f.NewFirmwareVersion) &&
           Read(o, "scan_status", f.ScanStatusText) && Read(o, "drive_description", f.DriveDescription) &&
           Read(o, "drive_name", f.DriveName) && Read(o, "support_url", f.SupportUrl) &&
           Read(o, "product_name", f.ProductName) && Read(o, "firmware_version_known", f.FirmwareVersionKnown) &&
           Read(o, "has_external_power", f.HasExternalPower) && Read(o, "firmware_up_to_date", f.FirmwareUpToDate);
}

// A button by name; buttons this version does not name are left out.
bool ReadButtons(const json& line, PanelExtras& extras)
{
    if (const auto found = line.find("buttons"); found != line.end()) {
        if (!found->is_array())
            return false;
        for (const json& name : *found) {
            // A non-string entry rejects the whole line, while a string with no matching button is
            // skipped.
            if (!name.is_string())
                return false;
            if (const std::optional<int> button = ButtonByName(name.get_ref<const std::string&>()))
                extras.buttons.push_back(*button);
        }
    }
    std::string name;
    if (!Read(line, "default", name))
        return false;
    // An unknown default name leaves defaultButton empty, the same as giving no default.
    if (!name.empty())
        extras.defaultButton = ButtonByName(name);
    return true;
}

bool ReadId(const json& line, std::string& id)
{
    const auto found = line.find("id");
    // This never fails. An id of another type is ignored.
    if (found != line.end() && (found->is_string() || found->is_number()))
        id = Dump(*found);
    return true;
}

bool ReadEvent(const json& line, const std::string& kind, std::chrono::steady_clock::time_point now, Event& event)
{
    SessionEvent& s = event.session;
    if (kind == "hello") {
        event.kind = Event::Kind::Hello;
        return Require(line, "protocol", event.protocol);
    }
    if (kind == "panel") {
        event.kind = Event::Kind::Panel;
        s.kind = SessionEvent::Kind::Panel;
        std::string revision;
        if (!Require(line, "number", s.panel) || !Read(line, "result", s.result) || !ReadFields(line, s.fields) ||
            !ReadButtons(line, event.extras) || !Read(line, "text", event.extras.text) ||
            !Read(line, "firmware_revision", revision))
            return false;
        // Read above only checked the type. This test tells a present string from an absent field,
        // so "" sets an empty revision while an absent field leaves firmwareRevision unset.
        if (const auto found = line.find("firmware_revision"); found != line.end() && found->is_string())
            event.extras.firmwareRevision = revision;
        return true;
    }
    if (kind == "progress") {
        event.kind = Event::Kind::Progress;
        s.kind = SessionEvent::Kind::Progress;
        uint32_t quietMs = 0;
        if (!Require(line, "done", s.done) || !Require(line, "total", s.total) || !Read(line, "quiet_ms", quietMs) ||
            !Read(line, "remaining_ms", s.remainingMs))
            return false;
        // This undoes ProgressLine's quiet_ms: with a quiet_ms of 1500, the event's stamp becomes
        // now minus 1.5 s.
        s.at = now - std::chrono::milliseconds(quietMs);
        return true;
    }
    if (kind == "waiting") {
        event.kind = Event::Kind::Waiting;
        s.kind = SessionEvent::Kind::Waiting;
        s.at = now;
        return Require(line, "longest_ms", s.longestMs);
    }
    if (kind == "chose") {
        event.kind = Event::Kind::Chose;
        std::string name;
        if (!Read(line, "button", name))
            return false;
        // An unknown or missing button name reads as 0.
        event.button = ButtonByName(name).value_or(0);
        return true;
    }
    if (kind == "unlock") {
        event.kind = Event::Kind::Unlock;
        std::string state;
        if (!Require(line, "state", state) || !ReadId(line, event.id))
            return false;
        // Any state other than the two named ones reads as Failed.
        event.unlock = state == "unlocked"       ? Session::UnlockCheck::Unlocked
                       : state == "still-locked" ? Session::UnlockCheck::StillLocked
                                                 : Session::UnlockCheck::Failed;
        return true;
    }
    if (kind == "firmware-revision") {
        event.kind = Event::Kind::FirmwareRevision;
        return Require(line, "revision", event.revision) && ReadId(line, event.id);
    }
    if (kind == "error") {
        event.kind = Event::Kind::Error;
        if (!Require(line, "error", event.error.code) || !Read(line, "message", event.error.message) ||
            !ReadId(line, event.id))
            return false;
        // The id is copied into the error as well, so event.error matches what ErrorLine was
        // given.
        event.error.id = event.id;
        return true;
    }
    if (kind == "stopped") {
        event.kind = Event::Kind::Stopped;
        s.kind = SessionEvent::Kind::Stopped;
        int result = 0;
        if (!Read(line, "status", event.status) || !Read(line, "result", result))
            return false;
        // The result is set only when it is present and not null, so the null that StoppedLine
        // writes for no result stays unset.
        if (line.contains("result") && !line["result"].is_null())
            event.result = result;
        return true;
    }
    // An unknown event kind still parses, with the kind Unknown and no further fields read.
    event.kind = Event::Kind::Unknown;
    return true;
}

} // namespace

std::optional<Event> ParseEvent(std::string_view text, std::chrono::steady_clock::time_point now)
{
    const json line = json::parse(text.begin(), text.end(), nullptr, false);
    // Anything but a JSON object with a string "event" gives nullopt, as does any field that
    // ReadEvent finds with the wrong type.
    if (line.is_discarded() || !line.is_object())
        return std::nullopt;
    const auto kind = line.find("event");
    if (kind == line.end() || !kind->is_string())
        return std::nullopt;
    Event event;
    if (!ReadEvent(line, kind->get_ref<const std::string&>(), now, event))
        return std::nullopt;
    return event;
}

std::string ButtonCommandLine(int button, const std::string& id)
{
    // A button with no name is sent as "", which ParseCommand rejects as unknown-button.
    json line{{"command", "button"}, {"button", ButtonName(button) != nullptr ? ButtonName(button) : ""}};
    AddId(line, id);
    return Dump(line);
}

std::string CommandLine(Command::Kind kind, const std::string& id)
{
    // Any kind other than Exit is written as firmware-revision.
    json line{{"command", kind == Command::Kind::Exit ? "exit" : "firmware-revision"}};
    AddId(line, id);
    return Dump(line);
}

} // namespace json_protocol
