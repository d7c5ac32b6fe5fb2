// The console front end's panels in the user's language: what each panel
// prints, the buttons it offers and the road --yes takes. Every text comes
// from the translation file (LocaleMgrTmx must exist).
#pragma once

#include "session/UpdateSession.h"

#include <functional>
#include <string>
#include <vector>

struct ConsoleButton {
    // String id of the caption.
    const char* captionId;
    // The message the button posts, or kCheckLockButton.
    int msgId;
    // A button that destroys data asks once more with this text (string
    // id) before it posts; null for the others.
    const char* confirmationId = nullptr;
};

// Not a message: the front end reads the drive's lock state itself and
// posts what it found (the password panel's Unlock button).
inline constexpr int kCheckLockButton = -1;

struct ConsolePanel {
    std::vector<ConsoleButton> buttons;
    // Index into buttons of the road --yes takes.
    size_t defaultButton = 0;
};

// Null for a number without a panel.
[[nodiscard]] const ConsolePanel* FindConsolePanel(int panel);

[[nodiscard]] std::string ButtonCaption(const ConsoleButton& button);

// The panel of the event as text: a title line and what the panel says.
// currentFirmwareRevision is asked only for the panel that names the drive's
// firmware level.
[[nodiscard]] std::string ConsolePanelText(const SessionEvent& event,
                                           const std::function<std::string()>& currentFirmwareRevision);

// The closing panel's text for the result code; english receives what the
// log gets.
[[nodiscard]] std::string ClosingText(const SessionEvent& event, std::string& english);

// The button --yes takes on the panel of the event.
[[nodiscard]] const ConsoleButton& UnattendedChoice(const SessionEvent& event, const ConsolePanel& panel);

// A text of the console's own with "%1$@" filled.
[[nodiscard]] std::string ConsoleText(const char* id, const std::string& value = {}, const std::string& value2 = {});
