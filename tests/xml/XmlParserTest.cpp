/*
 * Each test writes a document into the fixture's temporary directory, runs it through an XmlFile
 * or directly through an XmlParser into a RecordingHandler, and compares the lines that handler
 * built from its start and end events. The cases cover how text is collected, text longer than a
 * read block, attribute lists, local names, declared encodings, handlers that reject an element,
 * exceptions that pass through unchanged, and misuse that ends in an assertion text. Tests that
 * throw use ThrownText and compare the exception text, often only its leading part through
 * rfind(prefix, 0) == 0.
 */
#include "RecordingHandler.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using testing_support::TempDir;
using testing_support::WriteFile;
using xml_tests::RecordingHandler;
using xml_tests::ThrownText;
using Events = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class XmlParserTest : public ::testing::Test {
protected:
    // Writing the same name again replaces the earlier file, so tests that keep several documents
    // at once pass their own names.
    fs::path Write(const std::string& content, const std::string& name = "doc.xml")
    {
        const fs::path path = m_dir / name;
        WriteFile(path, content);
        return path;
    }

    // Parses through an XmlFile, as the format readers do.
    Events Parse(const std::string& content)
    {
        // The handler is local and its events are copied out, so each call to Parse starts from an
        // empty list.
        RecordingHandler handler;
        XmlFile file;
        file.Parse(Write(content), &handler);
        return handler.events;
    }

    TempDir m_dir;
};

TEST_F(XmlParserTest, TextCollectsEveryChunkDirectlyInsideItsElement)
{
    // An element's text holds only the chunks directly inside it: 'y' goes to b, and a gets 'x'
    // plus 'z', giving 'xz'.
    EXPECT_EQ(Parse("<a>x<b>y</b>z</a>"), (Events{"start a", "start b", "end b 'y'", "end a 'xz'"}));

    // Line breaks and spaces stay; references and CDATA arrive decoded.
    EXPECT_EQ(Parse("<?xml version=\"1.0\"?>\n<!-- c -->\n<r>\n  <v>\n 1.0 \n</v>\n"
                    "<s>&lt;&amp;&#x41;&#66;<![CDATA[<x>]]></s><?pi data?></r>\n"),
              (Events{"start r", "start v", "end v '\n 1.0 \n'", "start s", "end s '<&AB<x>'", "end r '\n  \n'"}));

    // Empty elements and nested elements of the same name.
    EXPECT_EQ(Parse("<a><a/><a></a>t</a>"),
              (Events{"start a", "start a", "end a ''", "start a", "end a ''", "end a 't'"}));
}

TEST_F(XmlParserTest, TextSpanningReadBlocksArrivesWhole)
{
    // Well past the reader's block size, with multi-byte characters across
    // the block boundaries.
    std::string text;
    // Each round adds 12 bytes (2 ASCII, a 2-byte, a 3-byte and a 4-byte character, a space), so
    // the loop stops at exactly 25600 rounds, 307200 bytes, and multi-byte characters fall across
    // every block boundary at varying offsets.
    while (text.size() < 300 * 1024)
        text += "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    const Events events = Parse("<r><seg>" + text + "</seg></r>");
    // Four events: start r, start seg, end seg, end r; index 2 is the segment's end, which must
    // hold all the text at once.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "end seg '" + text + "'");
}

TEST_F(XmlParserTest, AttributesAreByIndexAndPooledPerElement)
{
    // c's value "&quot;3&quot;" arrives decoded with its quotes, and y keeps its leading and
    // trailing spaces.
    EXPECT_EQ(Parse("<r><tu a=\"1\" b='2' c=\"&quot;3&quot;\"/><tuv x=\"9\" y=\" 8 \"/><seg/></r>"),
              (Events{"start r", "start tu [a=1 b=2 c=\"3\"]", "end tu ''", "start tuv [x=9 y= 8 ]", "end tuv ''",
                      "start seg", "end seg ''", "end r ''"}));

    // The third pooled entry from the first element is not part of the
    // second element's list.
    struct Probe : RecordingHandler {
        std::string thirdOfSecond;
        // b has two attributes, so At(2) is past its list even though a had three; ThrownText
        // records the assertion that At throws, and recording the start afterwards still runs.
        void HandleElementStart(std::string_view name, const XmlAttributeList& attributes, XmlParser& parser) override
        {
            if (name == "b")
                thirdOfSecond = ThrownText([&] { (void)attributes.At(2); });
            RecordingHandler::HandleElementStart(name, attributes, parser);
        }
    } probe;
    XmlParser parser;
    parser.ParseUrl(Write("<r><a p='1' q='2' s='3'/><b p='4' q='5'/></r>"), &probe);
    // Index 3 follows start r, start a and end a; b's line must show only p and q.
    EXPECT_EQ(probe.events[3], "start b [p=4 q=5]");
    EXPECT_EQ(probe.thirdOfSecond.rfind("Exception Assertion!\nFile = XmlAttributeList\nLine = ", 0), 0u)
        << probe.thirdOfSecond;
}

TEST_F(XmlParserTest, NamesAreLocalNames)
{
    // Prefixes are dropped from element and attribute names, and the xmlns declarations do not
    // appear among the attributes.
    EXPECT_EQ(Parse("<t:tmx xmlns:t=\"urn:t\" xmlns=\"urn:d\"><tu t:tuid=\"7\" xml:lang=\"FR-FR\"/></t:tmx>"),
              (Events{"start tmx", "start tu [tuid=7 lang=FR-FR]", "end tu ''", "end tmx ''"}));
}

TEST_F(XmlParserTest, EncodingsTheDeclarationStatesArriveAsUtf8)
{
    const std::string expected = "end r 'caf\xC3\xA9 \xE2\x82\xAC'";
    // Writes a byte-order mark, then each code unit as two bytes in the chosen order; for example
    // U+20AC becomes 20 AC big-endian and AC 20 little-endian.
    auto utf16 = [](bool bigEndian, const std::u16string& text) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : text) {
            const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    const std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>caf\u00E9 \u20AC</r>";
    EXPECT_EQ(Parse(utf16(false, doc)).back(), expected);
    EXPECT_EQ(Parse(utf16(true, doc)).back(), expected);
    // A UTF-8 byte-order mark with no declaration must be skipped, not delivered as text.
    EXPECT_EQ(Parse("\xEF\xBB\xBF<r>caf\xC3\xA9 \xE2\x82\xAC</r>").back(), expected);
    // The single Latin-1 byte E9 must arrive as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>").back(), "end r 'caf\xC3\xA9'");
}

TEST_F(XmlParserTest, RejectedElementEndsTheParseWithTheHandlersText)
{
    struct Case {
        bool rejectAtStart;
        std::string element;
        Events delivered;
    };
    // The parse stops at the first match: rejecting the root at its start delivers only that
    // start, while rejecting Version at its end delivers that end first.
    const Case cases[] = {
        {true, "ProductIdTable", {"start ProductIdTable"}},
        {false, "Version", {"start ProductIdTable", "start Version", "end Version '3'"}},
        // An empty element rejected at its start hears nothing of its end.
        {true, "Device", {"start ProductIdTable", "start Version", "end Version '3'", "start Device"}},
    };
    // One file serves all cases; each case gets a fresh handler and parser.
    const fs::path path = Write("<ProductIdTable><Version>3</Version><Device/><Device/></ProductIdTable>");
    for (const Case& c : cases) {
        RecordingHandler handler;
        handler.onEvent = [&](bool start, std::string_view name) {
            if (start == c.rejectAtStart && name == c.element)
                throw ProgramException("CPidTblMgr::Handle:Unexpected Element " + std::string(name));
        };
        XmlParser parser;
        // The parser puts the URL line in front of the handler's own text, which keeps its
        // trailing newline.
        EXPECT_EQ(ThrownText([&] { parser.ParseUrl(path, &handler); }), "XmlParser::ParseUrl:URL = " + path.string() +
                                                                            "\nCPidTblMgr::Handle:Unexpected Element " +
                                                                            c.element + "\n");
        EXPECT_EQ(handler.events, c.delivered) << c.element;
    }
}

TEST_F(XmlParserTest, OtherExceptionsLeaveUnchangedAndTheParserStaysUsable)
{
    XmlParser parser;
    RecordingHandler failing;
    // std::out_of_range is not a ProgramException; it must reach the caller with its own type and
    // message, without the URL line.
    failing.onEvent = [](bool start, std::string_view name) {
        if (start && name == "c")
            throw std::out_of_range("deep");
    };
    try {
        parser.ParseUrl(Write("<a>t<b>u<c>v</c></b></a>"), &failing);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "deep");
    }

    // The failed parse stopped three levels down with texts collected; none
    // of that may leak into the next document.
    RecordingHandler handler;
    // The failed parse stopped three levels down; the same parser must start clean, with no depth
    // or text left from it.
    parser.ParseUrl(Write("<x>1<y>2</y></x>", "next.xml"), &handler);
    EXPECT_EQ(handler.events, (Events{"start x", "start y", "end y '2'", "end x '1'"}));
    // Depth returns to 0 once the document's last element has ended.
    EXPECT_EQ(parser.Depth(), 0);

    // And after a handler's rejection and a malformed file as well.
    RecordingHandler rejecting;
    // Rejects at the first end event, y's, so the parse stops two levels down.
    rejecting.onEvent = [](bool start, std::string_view) {
        if (!start)
            throw ProgramException("no");
    };
    EXPECT_NE(ThrownText([&] { parser.ParseUrl(Write("<x><y>a</y></x>", "r.xml"), &rejecting); }), "<nothing thrown>");
    // The mismatched tag makes the reader fail after x and y have started.
    EXPECT_NE(ThrownText([&] { parser.ParseUrl(Write("<x><y>a</x>", "bad.xml"), &rejecting); }), "<nothing thrown>");
    handler.events.clear();
    parser.ParseUrl(Write("<x>1<y>2</y></x>", "next.xml"), &handler);
    EXPECT_EQ(handler.events, (Events{"start x", "start y", "end y '2'", "end x '1'"}));
}

TEST_F(XmlParserTest, MisuseThrowsTheAssertionText)
{
    const fs::path path = Write("<a><b/></a>");
    XmlParser parser;
    // A null handler fails the parser's own assertion, and the text starts there, with no URL line
    // before it.
    EXPECT_EQ(
        ThrownText([&] { parser.ParseUrl(path, nullptr); }).rfind("Exception Assertion!\nFile = XmlParser\nLine = ", 0),
        0u);

    // A reader that overrides only the start: the base end throws the
    // assertion, which ends the parse like any rejection.
    struct StartOnly : XmlContentHandler {
        // Only the start is overridden; the end falls to the base class, whose assertion is
        // wrapped with the URL line like any rejection.
        void HandleElementStart(std::string_view, const XmlAttributeList&, XmlParser&) override {}
    } startOnly;
    EXPECT_EQ(ThrownText([&] { parser.ParseUrl(path, &startOnly); })
                  .rfind("XmlParser::ParseUrl:URL = " + path.string() +
                             "\nException Assertion!\nFile = XmlContentHandler\nLine = ",
                         0),
              0u);

    // A handler that starts another parse on the parser that is calling it.
    RecordingHandler nested;
    // Calling ParseUrl on the parser that is already parsing fails its assertion, which the outer
    // parse wraps; so only the first start is recorded.
    nested.onEvent = [&](bool, std::string_view) { parser.ParseUrl(path, &nested); };
    const std::string text = ThrownText([&] { parser.ParseUrl(path, &nested); });
    EXPECT_EQ(
        text.rfind("XmlParser::ParseUrl:URL = " + path.string() + "\nException Assertion!\nFile = XmlParser\n", 0), 0u)
        << text;
    EXPECT_EQ(nested.events, Events{"start a"});
}

} // namespace
