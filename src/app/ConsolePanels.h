// The English texts of the console front end: each panel's title and the
// buttons it offers, and the closing sentence for each result code.
#pragma once

#include <string>
#include <vector>

struct ConsoleButton {
    const char* label;
    // The message the button posts, or kCheckLockButton.
    int msgId;
};

// Not a message: the front end reads the drive's lock state itself and
// posts what it found (the password panel's Unlock button).
inline constexpr int kCheckLockButton = -1;

struct ConsolePanel {
    const char* title;
    std::vector<ConsoleButton> buttons;
    // Index into buttons of the road --yes takes.
    size_t defaultButton = 0;
};

// Null for a number without a panel.
[[nodiscard]] const ConsolePanel* FindConsolePanel(int panel);
[[nodiscard]] std::string ResultSentence(int resultCode);
