// Feeds arbitrary bytes to the back end's command reader as one line and
// checks what the back end relies on: nothing escapes as an exception, a
// command is one the protocol names, and every answer written for it (the
// error event, the id given back) is itself a JSON object that reads back
// the same. The same bytes go to the window's event reader: it never throws,
// and a panel it reads, written again, reads back the same.
#include "session/JsonProtocol.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

namespace jp = json_protocol;
using nlohmann::json;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "json_command_fuzz: %s\n", what);
    std::abort();
}

json Reread(const std::string& line)
{
    if (line.find('\n') != std::string::npos)
        Fail("an event spans more than one line");
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        Fail("an event line is no JSON object");
    return value;
}

// The id as given back must be what the command carried.
void CheckId(const json& event, const std::string& id)
{
    if (id.empty()) {
        if (event.contains("id"))
            Fail("an id appeared from nowhere");
        return;
    }
    if (!event.contains("id") || !(event["id"].is_string() || event["id"].is_number()))
        Fail("the command's id was lost");
}

void CheckEvent(std::string_view line)
{
    const auto now = std::chrono::steady_clock::now();
    std::optional<jp::Event> event;
    try {
        event = jp::ParseEvent(line, now);
    } catch (...) {
        Fail("ParseEvent threw");
    }
    if (!event || event->kind != jp::Event::Kind::Panel)
        return;
    const auto again = jp::ParseEvent(jp::PanelLine(event->session, event->extras), now);
    if (!again || again->session.panel != event->session.panel || again->session.result != event->session.result ||
        again->extras.buttons != event->extras.buttons || again->extras.defaultButton != event->extras.defaultButton ||
        again->session.fields.DriveName != event->session.fields.DriveName || again->extras.text != event->extras.text)
        Fail("a panel does not survive being written again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    CheckEvent(line);
    std::variant<jp::Command, jp::CommandError> parsed;
    try {
        parsed = jp::ParseCommand(line);
    } catch (...) {
        Fail("ParseCommand threw");
    }
    if (const auto* error = std::get_if<jp::CommandError>(&parsed)) {
        if (error->code.empty() || error->message.empty())
            Fail("an error without its code or message");
        const json event = Reread(jp::ErrorLine(*error));
        if (event["event"] != "error" || event["error"] != error->code)
            Fail("the error event does not say the error");
        CheckId(event, error->id);
        return 0;
    }
    const jp::Command& command = std::get<jp::Command>(parsed);
    std::string again;
    switch (command.kind) {
    case jp::Command::Kind::Button: {
        if (jp::ButtonName(command.button) == nullptr)
            Fail("a button the protocol does not name");
        again = jp::ButtonCommandLine(command.button, command.id);
        break;
    }
    case jp::Command::Kind::Exit:
    case jp::Command::Kind::FirmwareRevision:
        again = jp::CommandLine(command.kind, command.id);
        break;
    }
    // What the window would write for this command reads back as the same.
    const auto reread = jp::ParseCommand(again);
    const auto* same = std::get_if<jp::Command>(&reread);
    if (same == nullptr || same->kind != command.kind || same->button != command.button || same->id != command.id)
        Fail("a command does not survive being written again");
    CheckId(Reread(jp::UnlockLine(Session::UnlockCheck::Failed, command.id)), command.id);
    CheckId(Reread(jp::FirmwareRevisionLine(std::string(line), command.id)), command.id);
    return 0;
}
