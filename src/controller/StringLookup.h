// User-visible texts by string id. The controller asks for the few it puts
// into the window's fields; the translation file's manager will answer
// later, the built-in English texts until then.
#pragma once

#include <string>
#include <string_view>

class StringLookup {
public:
    virtual ~StringLookup() = default;

    // The text of the id; an id without a text comes back unchanged, so the
    // user sees the id rather than nothing.
    [[nodiscard]] virtual std::string GetString(const std::string& id) const = 0;

    // Every occurrence of placeholder ("%1$@", "%2$@") replaced by value, as
    // plain text: a value holding "%" or "%1$@" itself stays as it is.
    [[nodiscard]] static std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder,
                                                        std::string_view value);
};
