// Keeps the text of the last fatal error of a parse, with the position in
// the document when one is known, for the exception that ParseUrl throws.
#pragma once

#include <string>

// Where in the document the reader was: line and column both count from 1.
struct SaxLocation {
    unsigned long long line = 0;
    unsigned long long column = 0;
};

class SaxErrorHandler {
public:
    // message is expected to end with a line break; with a location the
    // text becomes the message followed by "Line Number = ..." and
    // "Column Number = ..." lines, without one the message alone.
    void fatalError(const SaxLocation* locator, const std::string& message);

    [[nodiscard]] const std::string& ErrorText() const { return m_errorText; }
    void Clear() { m_errorText.clear(); }

private:
    std::string m_errorText;
};
