// Texts from drives, tables and servers cannot steer whatever shows them.
#include "framework/DisplayText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SanitizeForDisplay, ControlsAndBrokenUtf8AreWrittenOut)
{
    const struct {
        const char* name;
        std::string text;
        std::string shown;      // one-line value
        std::string shownLines; // text of several lines
    } cases[] = {
        {"plain", "QV Travelkin 1.020", "QV Travelkin 1.020", "QV Travelkin 1.020"},
        {"terminal escapes", "name\x1B[2J\x1B]0;owned\x07", "name\\x1B[2J\\x1B]0;owned\\x07",
         "name\\x1B[2J\\x1B]0;owned\\x07"},
        {"NUL, CR and DEL", std::string("nul\0cr\r del\x7F", 12), "nul\\x00cr\\x0D del\\x7F",
         "nul\\x00cr\\x0D del\\x7F"},
        {"line feed and tab", "a\nb\tc", "a\\x0Ab\\x09c", "a\nb\tc"},
        {"C1 control (CSI) as a character",
         "csi \xC2\x9B"
         "31m",
         "csi \\u009B31m", "csi \\u009B31m"},
        {"a lone C1 byte",
         "\x9B"
         "31m",
         "\\x9B31m", "\\x9B31m"},
        {"kept: accents, Japanese, emoji, no-break space",
         "caf\xC3\xA9 \xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96 "
         "\xF0\x9F\x98\x80\xC2\xA0",
         "caf\xC3\xA9 \xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96 \xF0\x9F\x98\x80\xC2\xA0",
         "caf\xC3\xA9 \xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96 \xF0\x9F\x98\x80\xC2\xA0"},
        {"right-to-left override", "exe\xE2\x80\xAEgpj.x", "exe\\u202Egpj.x", "exe\\u202Egpj.x"},
        {"overlong slash, surrogate, beyond U+10FFFF", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
         "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80", "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
        {"cut short at the end", "ab\xE3\x83", "ab\\xE3\\x83", "ab\\xE3\\x83"},
        {"a lead byte before an escape", "\xE3\x1B[0m", "\\xE3\\x1B[0m", "\\xE3\\x1B[0m"},
        {"empty", "", "", ""},
    };
    // A broken sequence is escaped byte by byte and does not swallow the byte after it, as the
    // lead-byte-before-escape case shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SanitizeForDisplay(c.text), c.shown);
        // A backslash passes through unescaped, which is why the escaped forms come out unchanged
        // on a second pass.
        EXPECT_EQ(SanitizeForDisplay(c.text, LineBreaks::Keep), c.shownLines);
        // What comes out is safe as it stands: a second pass changes nothing.
        EXPECT_EQ(SanitizeForDisplay(c.shown), c.shown);
    }
}

} // namespace
