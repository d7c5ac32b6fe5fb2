// Texts from outside the program (a drive's model name, serial and firmware
// revision, a table's names, versions and URLs, a server's error text) on
// their way to a terminal, the log, the JSON events or the window. Nothing
// in them may steer what shows them: an escape sequence could rewrite the
// terminal, invalid UTF-8 breaks a JSON writer, a direction override makes
// a name read backwards.
#pragma once

#include <string>
#include <string_view>

enum class LineBreaks {
    Escape, // one-line values: a drive's name, a version
    Keep,   // texts of several lines: a panel, a log line (line feed and tab kept)
};

// The text with every control character (U+0000..U+001F, U+007F and the
// C1 range U+0080..U+009F: ESC and CSI among them) and every byte that is
// not part of well-formed UTF-8 written out visibly, as "\x1B" (a byte) or
// "\u009B" (a character), and the bidirectional overrides and isolates
// (U+202A..U+202E, U+2066..U+2069) as "\u202E". Everything else, Japanese
// or accented text among it, stays as it is.
[[nodiscard]] std::string SanitizeForDisplay(std::string_view text, LineBreaks lineBreaks = LineBreaks::Escape);
