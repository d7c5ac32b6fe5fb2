// The session over a pipe: one JSON object per line. The back end writes
// events (a hello line with the protocol version first, then panel changes,
// progress, answers, errors and the stop) and reads commands (buttons, the
// two drive questions, exit). docs/json-protocol.md is the reference; this
// is its one implementation, used by the back end (`qv-fwupdater --json`)
// and by the window's remote session alike.
#pragma once

#include "session/Session.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace json_protocol {

// Raised only for a change an older reader would misunderstand; new fields
// and new event kinds do not raise it (readers ignore what they do not know).
inline constexpr int kVersion = 1;
// A command line longer than this is refused (its rest is skipped).
inline constexpr size_t kMaxLineLength = 64 * 1024;

// The password panel's Unlock: not a message for the controller, the back
// end asks the drive whether it is still locked.
inline constexpr int kUnlockButton = -1;

// The protocol's name of a button message (or kUnlockButton); null for one
// that is no button of ours.
[[nodiscard]] const char* ButtonName(int msgId);
[[nodiscard]] std::optional<int> ButtonByName(std::string_view name);
// The protocol's name of a panel number; null for an unknown one.
[[nodiscard]] const char* PanelName(int panel);
[[nodiscard]] std::optional<int> PanelByName(std::string_view name);

struct Command {
    enum class Kind {
        Button,           // button: a panel's button by name
        Exit,             // leave now, whatever the panel (the window's close)
        FirmwareRevision, // the drive's current firmware revision
    };
    Kind kind = Kind::Button;
    int button = 0;
    // The command's "id" as JSON text (a string or a number), given back in
    // the event that answers it; empty when it had none.
    std::string id;
};

struct CommandError {
    // "malformed", "unknown-command", "unknown-button", "too-long",
    // "not-offered", "not-now" (the last two are the front end's).
    std::string code;
    std::string message;
    std::string id;
};

// One line as the back end reads it. Never throws.
[[nodiscard]] std::variant<Command, CommandError> ParseCommand(std::string_view line);

// The lines the back end writes, each without its newline.
[[nodiscard]] std::string HelloLine();
// A panel event: its name and number, result code, the display fields, the
// buttons it offers and the one --yes takes, its text in the user's
// language, and for the wrong-level panel the drive's current revision.
struct PanelExtras {
    std::vector<int> buttons;
    std::optional<int> defaultButton;
    std::string text;
    std::optional<std::string> firmwareRevision;
};
[[nodiscard]] std::string PanelLine(const SessionEvent& event, const PanelExtras& extras);
[[nodiscard]] std::string ProgressLine(const SessionEvent& event, std::chrono::steady_clock::time_point now);
// A step that reports nothing began (longestMs: at most that long) or ended.
[[nodiscard]] std::string WaitingLine(const SessionEvent& event);
[[nodiscard]] std::string StoppedLine(std::optional<int> result, int status);
[[nodiscard]] std::string ErrorLine(const CommandError& error);
// The answer to an unlock button.
[[nodiscard]] std::string UnlockLine(Session::UnlockCheck check, const std::string& id);
[[nodiscard]] std::string FirmwareRevisionLine(const std::string& revision, const std::string& id);
// What --yes chose on a panel.
[[nodiscard]] std::string ChoseLine(int button);

// An event as the window reads it.
struct Event {
    enum class Kind { Hello, Panel, Progress, Waiting, Chose, Unlock, FirmwareRevision, Error, Stopped, Unknown };
    Kind kind = Kind::Unknown;
    // Panel, Progress, Waiting: as the back end's session gave it. A
    // progress event's `at` is the reader's clock less `quiet_ms`.
    SessionEvent session;
    PanelExtras extras;                                         // Panel
    int protocol = 0;                                           // Hello
    Session::UnlockCheck unlock = Session::UnlockCheck::Failed; // Unlock
    std::string revision;                                       // FirmwareRevision
    CommandError error;                                         // Error; its id is `id`
    std::string id;                                             // answers: the command's id as JSON text
    std::optional<int> result;                                  // Stopped
    int status = 0;                                             // Stopped
    int button = 0;                                             // Chose
};

// One line as the window reads it; nullopt for a line that is no event (not
// a JSON object, no string "event", or an event of a known kind whose fields
// have the wrong types). Unknown fields are ignored; an unknown kind is
// Kind::Unknown. Never throws.
[[nodiscard]] std::optional<Event> ParseEvent(std::string_view line, std::chrono::steady_clock::time_point now);

// A command as the window writes it.
[[nodiscard]] std::string ButtonCommandLine(int button, const std::string& id = {});
[[nodiscard]] std::string CommandLine(Command::Kind kind, const std::string& id = {});

} // namespace json_protocol
