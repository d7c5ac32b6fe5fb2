/*
 * Copies the text between matches and puts the value at each match. Only the original text is
 * searched, so values that were inserted are never replaced.
 */
#include "strings/TextPlaceholders.h"

std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view value)
{
    // An empty placeholder would match at every index without moving forward.
    if (placeholder.empty())
        return std::string(text);
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
        out.append(text.substr(from, at - from));
        out.append(value);
        from = at + placeholder.size();
    }
    out.append(text.substr(from));
    return out;
}
