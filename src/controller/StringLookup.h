// User-visible texts by string id. The controller asks for the few it puts
// into the window's fields; the program answers from the translation file
// (LocaleStrings), tests may answer as they need.
#pragma once

#include <string>

class StringLookup {
public:
    virtual ~StringLookup() = default;

    // The text of the id; an id without a text comes back unchanged, so the
    // user sees the id rather than nothing. Placeholders ("%1$@") are left
    // for ReplacePlaceholder (strings/TextPlaceholders.h).
    [[nodiscard]] virtual std::string GetString(const std::string& id) const = 0;
};
