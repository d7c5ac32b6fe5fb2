#include "RecordingHandler.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using testing_support::TempDir;
using testing_support::WriteFile;
using xml_tests::RecordingHandler;
using xml_tests::ThrownText;
namespace fs = std::filesystem;

namespace {

class XmlParserErrorTest : public ::testing::Test {
protected:
    // The exception text a parse of the content throws, with the file's path
    // replaced by "<path>" so cases can spell out the whole text.
    std::string ParseError(const std::string& content, RecordingHandler* handler = nullptr)
    {
        const fs::path path = m_dir / "doc.xml";
        WriteFile(path, content);
        return ParseErrorOf(path, handler);
    }

    std::string ParseErrorOf(const fs::path& path, RecordingHandler* handler = nullptr)
    {
        RecordingHandler own;
        XmlParser parser;
        std::string text = ThrownText([&] { parser.ParseUrl(path, handler ? handler : &own); });
        const std::string prefix = "XmlParser::ParseUrl:URL = " + path.string() + "\n";
        if (text.rfind(prefix, 0) == 0)
            text = "<path>\n" + text.substr(prefix.size());
        return text;
    }

    TempDir m_dir;
};

TEST_F(XmlParserErrorTest, MalformedDocumentsNameTheReadersMessageAndPosition)
{
    struct Case {
        const char* what;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"mismatched tag", "<a>\n  <b>\n  </a>", "<path>\nmismatched tag\nLine Number = 3\nColumn Number = 5"},
        {"truncated", "<a>\n<b>text", "<path>\nno element found\nLine Number = 2\nColumn Number = 8"},
        {"truncated in a tag", "<a><b x=\"1", "<path>\nunclosed token\nLine Number = 1\nColumn Number = 4"},
        {"empty file", "", "<path>\nno element found\nLine Number = 1\nColumn Number = 1"},
        {"text after the root", "<a/>x", "<path>\njunk after document element\nLine Number = 1\nColumn Number = 5"},
        {"two roots", "<a/>\n<b/>", "<path>\njunk after document element\nLine Number = 2\nColumn Number = 1"},
        {"unbound prefix", "<p:a/>", "<path>\nunbound prefix\nLine Number = 1\nColumn Number = 1"},
        {"undefined entity", "<a>&nbsp;</a>", "<path>\nundefined entity\nLine Number = 1\nColumn Number = 4"},
        {"invalid UTF-8", "<a>\xC3\x28</a>",
         "<path>\nnot well-formed (invalid token)\nLine Number = 1\nColumn Number = 4"},
        {"Latin-1 bytes in a UTF-8 file", "<a>caf\xE9</a>",
         "<path>\nnot well-formed (invalid token)\nLine Number = 1\nColumn Number = 7"},
        {"unsupported encoding", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>",
         "<path>\nunknown encoding\nLine Number = 1\nColumn Number = 31"},
        {"odd-length UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0\n", 9),
         "<path>\nunclosed token\nLine Number = 1\nColumn Number = 2"},
        {"binary", std::string("\0\x01\x02\xFF", 4),
         "<path>\nnot well-formed (invalid token)\nLine Number = 1\nColumn Number = 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseError(c.content), c.expected) << c.what;
}

TEST_F(XmlParserErrorTest, UnreadableFilesGiveTheSameExceptionForm)
{
    EXPECT_EQ(ParseErrorOf(m_dir / "missing.xml"), "<path>\ncannot open the file: No such file or directory\n");
    EXPECT_EQ(ParseErrorOf(m_dir.Path()), "<path>\ncannot read the file: Is a directory\n");
}

TEST_F(XmlParserErrorTest, EntityDeclarationsAreRefused)
{
    // Expanding nested entities would reach about 3 GB.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int k = 0; k < 10; ++k)
                refs += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
            return refs;
        }() + "\">\n";
    laughs += "]>\n<lolz>&lol9;</lolz>\n";

    const fs::path secret = m_dir / "secret.txt";
    WriteFile(secret, "secret");
    struct Case {
        const char* what;
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"billion laughs", laughs, "<path>\nentity declarations are not accepted\nLine Number = 3\nColumn Number = "},
        {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret.string() + "\">]><r>&e;</r>",
         "<path>\nentity declarations are not accepted\nLine Number = 1\nColumn Number = "},
        {"parameter entity", "\n<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + secret.string() + "\"> %p;]><r/>",
         "<path>\nentity declarations are not accepted\nLine Number = 2\nColumn Number = "},
    };
    for (const Case& c : cases) {
        // The column points somewhere into the first declaration.
        RecordingHandler handler;
        const std::string text = ParseError(c.content, &handler);
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.what << ": " << text;
        EXPECT_TRUE(handler.events.empty()) << c.what;
    }
}

TEST_F(XmlParserErrorTest, ExternalDtdIsNeverLoaded)
{
    // A translation file names its DTD; we read it without fetching it, so
    // the entity the DTD declares stays unknown and is left out.
    WriteFile(m_dir / "tmx14.dtd", "<!ENTITY e \"secret\">");
    const fs::path path = m_dir / "doc.xml";
    WriteFile(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE tmx SYSTEM \"" + (m_dir / "tmx14.dtd").string() +
                        "\">\n<tmx>a&e;b</tmx>");
    RecordingHandler handler;
    XmlParser parser;
    parser.ParseUrl(path, &handler);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"start tmx", "end tmx 'ab'"}));
}

TEST_F(XmlParserErrorTest, NestingIsBounded)
{
    auto nested = [](int depth) {
        std::string doc;
        for (int i = 0; i < depth; ++i)
            doc += "<e>";
        for (int i = 0; i < depth; ++i)
            doc += "</e>";
        return doc;
    };
    RecordingHandler handler;
    EXPECT_EQ(ParseError(nested(XmlParser::kMaxDepth), &handler), "<nothing thrown>");
    EXPECT_EQ(handler.events.size(), 2u * XmlParser::kMaxDepth);

    // The element one level too deep starts at column 3 * 256 + 1.
    EXPECT_EQ(ParseError(nested(XmlParser::kMaxDepth + 1)),
              "<path>\nelements nested deeper than 256 levels\nLine Number = 1\nColumn Number = 769");
}

TEST_F(XmlParserErrorTest, CollectedTextIsBounded)
{
    const std::size_t limit = XmlParser::kMaxCollectedText;
    const std::string half(limit / 2 + 1, 'x');

    // Exactly the limit in one element is fine, and so is each sibling using
    // most of it: an element's text no longer counts once it ended.
    RecordingHandler handler;
    EXPECT_EQ(ParseError("<r><a>" + std::string(limit, 'x') + "</a></r>", &handler), "<nothing thrown>");
    EXPECT_EQ(handler.events[2].size(), limit + std::string("end a ''").size());
    EXPECT_EQ(ParseError("<r><a>" + half + "</a><a>" + half + "</a></r>"), "<nothing thrown>");

    // Texts of open elements add up: the parent's text before its child
    // counts while the child collects.
    const std::string overParentAndChild = ParseError("<r>" + half + "<a>" + half + "</a></r>");
    EXPECT_EQ(overParentAndChild.rfind("<path>\nmore than 8388608 bytes of element text\nLine Number = 1\n", 0), 0u)
        << overParentAndChild.substr(0, 200);
    const std::string overOne = ParseError("<r>" + std::string(limit + 1, 'x') + "</r>");
    EXPECT_EQ(overOne.rfind("<path>\nmore than 8388608 bytes of element text\nLine Number = 1\n", 0), 0u)
        << overOne.substr(0, 200);
}

// One piece of markup is refused once it is longer than the cap, before the
// reader has it whole (a 64 MiB attribute would otherwise cost it minutes);
// quotes, comments and CDATA are followed so that a '>' inside them neither
// hides a long piece nor cuts a legitimate one short.
TEST_F(XmlParserErrorTest, MarkupIsBounded)
{
    const std::size_t limit = XmlParser::kMaxMarkupBytes;
    const std::string refused = "a tag, attribute, comment or other markup longer than 65536 bytes";
    const struct {
        const char* what;
        std::string content;
        bool ok;
    } cases[] = {
        {"attribute just under the cap", "<r a=\"" + std::string(limit - 10, 'v') + "\"/>", true},
        {"attribute over the cap", "<r a=\"" + std::string(limit, 'v') + "\"/>", false},
        {"64 MiB attribute", "<r><d a='" + std::string(64 << 20, 'v') + "'/></r>", false},
        {"attribute of '>' over the cap", "<r a=\"" + std::string(limit, '>') + "\"/>", false},
        {"comment over the cap", "<r><!--" + std::string(limit, '>') + "--></r>", false},
        {"CDATA over the cap", "<r><![CDATA[" + std::string(limit, '\'') + "]]></r>", false},
        {"many short tags and quotes in comments and text",
         "<r>" +
             [] {
                 std::string body;
                 for (int i = 0; i < 20000; ++i)
                     body += "<a x='1'>it's \"</a><!-- don't > --><![CDATA[ ' \" ]]>";
                 return body;
             }() +
             "</r>",
         true},
        {"text far over the markup cap", "<r>" + std::string(4 * limit, 't') + "</r>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = ParseError(c.content);
        if (c.ok)
            EXPECT_EQ(error, "<nothing thrown>");
        else
            EXPECT_NE(error.find(refused), std::string::npos) << error.substr(0, 200);
    }
}

// The cap is exact for every kind of markup, also where a piece straddles
// the reader's 64 KiB blocks or the block is cut inside a quoted value.
TEST_F(XmlParserErrorTest, MarkupCapIsExact)
{
    const std::size_t limit = XmlParser::kMaxMarkupBytes;
    const std::string refused = "a tag, attribute, comment or other markup longer than 65536 bytes";
    // Pieces of exactly n bytes.
    const auto tag = [](std::size_t n) { return "<a v=\"" + std::string(n - 9, '>') + "\"/>"; };
    const auto comment = [](std::size_t n) { return "<!--" + std::string(n - 7, '>') + "-->"; };
    const auto cdata = [](std::size_t n) { return "<![CDATA[" + std::string(n - 12, ']') + "]]>"; };
    const auto instruction = [](std::size_t n) { return "<?p " + std::string(n - 6, '?') + "?>"; };
    const std::string beforeBoundary = "<r>" + std::string(64 * 1024 - 100, 't');
    const struct {
        const char* what;
        std::string piece;
        bool ok;
    } cases[] = {
        {"tag of the cap", tag(limit), true},
        {"tag one over", tag(limit + 1), false},
        {"comment of the cap", comment(limit), true},
        {"comment one over", comment(limit + 1), false},
        {"CDATA of the cap", cdata(limit), true},
        {"CDATA one over", cdata(limit + 1), false},
        {"instruction of the cap", instruction(limit), true},
        {"instruction one over", instruction(limit + 1), false},
        // "<!-->" opens a comment and does not end it: the rest is inside.
        {"comment whose end overlaps its start", "<!-->" + std::string(limit, 't') + "-->", false},
    };
    for (const auto& c : cases) {
        for (const std::string& before : {std::string("<r>"), beforeBoundary}) {
            SCOPED_TRACE(std::string(c.what) + (before.size() > 3 ? " across a block boundary" : ""));
            const std::string error = ParseError(before + c.piece + "</r>");
            if (c.ok)
                EXPECT_EQ(error, "<nothing thrown>");
            else
                EXPECT_NE(error.find(refused), std::string::npos) << error.substr(0, 200);
        }
    }
}

} // namespace
