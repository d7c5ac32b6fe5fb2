#include "session/JsonProtocol.h"

#include "controller/PanelNumbers.h"
#include "framework/MsgRecords.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace json_protocol {

namespace {

using nlohmann::json;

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

template <size_t N>
const char* NameOf(const std::array<std::pair<int, const char*>, N>& table, int value)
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
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Event(const char* kind)
{
    return json{{"event", kind}};
}

// The id given back: only a string or a number is kept.
void AddId(json& event, const std::string& id)
{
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
    if (line.size() > kMaxLineLength)
        return Error("too-long", "a command line is at most " + std::to_string(kMaxLineLength) + " bytes");
    const json parsed = json::parse(line.begin(), line.end(), nullptr, false);
    if (parsed.is_discarded())
        return Error("malformed", "not a JSON text");
    if (!parsed.is_object())
        return Error("malformed", "a command is a JSON object");
    std::string id;
    if (const auto found = parsed.find("id"); found != parsed.end() && (found->is_string() || found->is_number()))
        id = Dump(*found);
    const auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string())
        return Error("malformed", "\"command\" names the command as a string", id);
    const std::string& name = command->get_ref<const std::string&>();
    Command result;
    result.id = id;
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
    return Error("unknown-command", "no command is called " + Dump(*command), id);
}

std::string HelloLine()
{
    json event = Event("hello");
    event["protocol"] = kVersion;
    event["program"] = "qv-fwupdater";
    return Dump(event);
}

std::string PanelLine(const SessionEvent& event, const PanelExtras& extras)
{
    const MainDlgFields& f = event.fields;
    json line = Event("panel");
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
    json line = Event("progress");
    line["done"] = event.done;
    line["total"] = event.total;
    const auto quiet = event.at == std::chrono::steady_clock::time_point{}
                           ? std::chrono::milliseconds(0)
                           : std::chrono::duration_cast<std::chrono::milliseconds>(now - event.at);
    line["quiet_ms"] = std::max<int64_t>(0, quiet.count());
    return Dump(line);
}

std::string StoppedLine(std::optional<int> result, int status)
{
    json line = Event("stopped");
    line["result"] = result ? json(*result) : json(nullptr);
    line["status"] = status;
    return Dump(line);
}

std::string ErrorLine(const CommandError& error)
{
    json line = Event("error");
    line["error"] = error.code;
    line["message"] = error.message;
    AddId(line, error.id);
    return Dump(line);
}

std::string UnlockLine(Session::UnlockCheck check, const std::string& id)
{
    json line = Event("unlock");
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
    json line = Event("firmware-revision");
    line["revision"] = revision;
    AddId(line, id);
    return Dump(line);
}

std::string ChoseLine(int button)
{
    json line = Event("chose");
    line["button"] = ButtonName(button) != nullptr ? json(ButtonName(button)) : json(nullptr);
    return Dump(line);
}

std::string ButtonCommandLine(int button, const std::string& id)
{
    json line{{"command", "button"}, {"button", ButtonName(button) != nullptr ? ButtonName(button) : ""}};
    AddId(line, id);
    return Dump(line);
}

std::string CommandLine(Command::Kind kind, const std::string& id)
{
    json line{{"command", kind == Command::Kind::Exit ? "exit" : "firmware-revision"}};
    AddId(line, id);
    return Dump(line);
}

} // namespace json_protocol
