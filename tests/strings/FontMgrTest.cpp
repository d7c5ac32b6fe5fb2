// The fonts of each culture: faces, sizes, weights and styles behind each
// style name, the installed families they are drawn with, and the
// singleton's rules.
#include "strings/FontMgr.h"

#include "framework/ProgramException.h"
#include "strings/InstalledFonts.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixture for the font tests. The destructor deletes the singleton, so every test starts without a
// FontMgr even when an earlier test failed before its own DeleteInstance.
class FontMgrTest : public ::testing::Test {
protected:
    ~FontMgrTest() override { FontMgr::DeleteInstance(); }

    // Runs `call` and returns the ProgramException text it throws, or "no exception" if it returns
    // normally. Exceptions of any other type are not caught and fail the test.
    template <typename Call> static std::string ErrorText(Call&& call)
    {
        try {
            call();
        } catch (const ProgramException& e) {
            return e.GetErrorText();
        }
        return "no exception";
    }
};

// The expected look of one font. ExpectLook checks italic and strikeOut as false for every Look,
// so neither needs a field here.
struct Look {
    const char* face;
    int size;
    int weight;
    bool underline;
};

void ExpectLook(const FontDescription& font, const Look& look)
{
    EXPECT_EQ(font.face, look.face);
    EXPECT_EQ(font.pixelSize, look.size);
    EXPECT_EQ(font.weight, look.weight);
    EXPECT_EQ(font.underline, look.underline);
    EXPECT_FALSE(font.italic);
    EXPECT_FALSE(font.strikeOut);
}

// Weights are 400 for normal and 700 for bold, as in the specification table below. A culture's
// scheme shows when one style name differs between cultures: PrimaryButton is 700 in en_US but 400
// in ko_KR.
TEST_F(FontMgrTest, EachCultureGetsItsFaceAndItsWeightScheme)
{
    const struct {
        const char* key;
        const char* alias;
        Look look;
    } cases[] = {
        {"en_US", "Hyperlink", {"Arial", 10, 400, true}},
        {"en_US", "SmallText", {"Arial", 10, 400, false}},
        {"en_US", "SmallTextBold", {"Arial", 10, 700, false}},
        {"en_US", "PrimaryButton", {"Arial", 12, 700, false}},
        {"en_US", "Notification", {"Arial", 14, 400, false}},
        {"en_US", "ProcessState", {"Arial", 22, 400, false}},
        {"de_DE", "Header", {"Arial", 14, 700, false}},
        {"fr_FR", "BodyBold13", {"Arial", 13, 700, false}},
        // Japanese keeps the bold styles, with a larger small bold text.
        {"ja_JP", "SmallTextBold", {"MS UI Gothic", 11, 700, false}},
        {"ja_JP", "PrimaryButton", {"MS UI Gothic", 12, 700, false}},
        {"ja_JP", "Hyperlink", {"MS UI Gothic", 10, 400, true}},
        // Korean and Chinese have no bold styles, and larger small texts.
        {"ko_KR", "PrimaryButton", {"Gulim", 12, 400, false}},
        {"ko_KR", "SmallTextBold", {"Gulim", 11, 400, false}},
        {"zh_TW", "Header", {"SimSun", 14, 400, false}},
        {"zh_HK", "Hyperlink", {"SimSun", 11, 400, true}},
        {"zh_CN", "WelcomeButton", {"MingLi", 14, 400, false}},
        // Chinese of a region without a face of its own: Arial, Chinese scheme.
        {"zh_SG", "PrimaryButton", {"Arial", 12, 400, false}},
        {"zh_SG", "Warning", {"Arial", 11, 400, false}},
        // A culture name in the translation file's form matches no row.
        {"JA-JP", "SmallTextBold", {"Arial", 10, 700, false}},
        {"ko_kr", "PrimaryButton", {"Arial", 12, 700, false}},
    };
    // Each case builds its own singleton and deletes it afterwards, because a second
    // CreateInstance is refused (see MisuseIsRefusedWithItsOwnText). The culture key is matched
    // exactly, so "JA-JP" and "ko_kr" fall back to the Arial scheme with bold kept at 700.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.alias);
        FontMgr::CreateInstance(c.key);
        ExpectLook(FontMgr::Instance().GetFont(c.alias), c.look);
        FontMgr::DeleteInstance();
    }
}

TEST_F(FontMgrTest, EveryStyleNameAndTheFontsBehindThemExist)
{
    FontMgr::CreateInstance("en_US");
    const FontMgr& fonts = FontMgr::Instance();
    // Each of these style names has to resolve under en_US. A missing one throws ProgramException,
    // and EXPECT_NO_THROW then fails with the name.
    for (const char* alias :
         {"ProcessState", "WindowHeader", "Notification", "Body13", "Body", "EntryField", "EcosystemName", "Header",
          "WelcomeButton", "BodyBold13", "BodyBold", "PrimaryButton", "SecondaryButton", "TertiaryButton",
          "SmallTextBold", "SmallText", "Hyperlink", "Warning"})
        EXPECT_NO_THROW((void)fonts.GetFont(alias)) << alias;
    // The fonts are also found by their specification.
    ExpectLook(fonts.GetFont("Arial-11-Normal-Underline"), {"Arial", 11, 400, true});
    // A specification has the form face-size-weight with an optional style suffix, and it can be
    // looked up as a name on its own, beside the style names.
    ExpectLook(fonts.GetFont("Arial-22-Normal"), {"Arial", 22, 400, false});
    // Nothing is made on demand.
    EXPECT_EQ(ErrorText([&] { (void)fonts.GetFont("Caption"); }), "FontMgr::GetFont:Font name(Caption) not found.");
    // Only fonts made at creation or through CreateFont exist, so Arial at size 16 is refused even
    // though Arial at other sizes is present.
    EXPECT_EQ(ErrorText([&] { (void)fonts.GetFont("Arial-16-Normal"); }),
              "FontMgr::GetFont:Font name(Arial-16-Normal) not found.");
    // Lookup is case-sensitive: "body" fails although "Body" exists.
    EXPECT_EQ(ErrorText([&] { (void)fonts.GetFont("body"); }), "FontMgr::GetFont:Font name(body) not found.");
}

TEST_F(FontMgrTest, SpecificationsGiveWeightsAndStyles)
{
    FontMgr::CreateInstance("en_US");
    FontMgr& fonts = FontMgr::Instance();
    const struct {
        const char* specification;
        int weight;
        bool italic;
        bool underline;
        bool strikeOut;
    } cases[] = {
        {"Arial-9-Thin", 100, false, false, false},
        {"Arial-9-ExtraLight", 200, false, false, false},
        {"Arial-9-UltraLight", 200, false, false, false},
        {"Arial-9-Light", 300, false, false, false},
        {"Arial-9-Regular", 400, false, false, false},
        {"Arial-9-Medium", 500, false, false, false},
        {"Arial-9-SemiBold", 600, false, false, false},
        {"Arial-9-DemiBold", 600, false, false, false},
        {"Arial-9-ExtraBold", 800, false, false, false},
        {"Arial-9-UltraBold", 800, false, false, false},
        {"Arial-9-Heavy", 900, false, false, false},
        {"Arial-9-Black", 900, false, false, false},
        // A weight the table does not know is the system's default.
        {"Arial-9-bold", 0, false, false, false},
        {"Arial-9-Fat", 0, false, false, false},
        {"Arial-9-Bold-Italic", 700, true, false, false},
        {"Arial-9-Normal-ItalicUnderlineStrikeOut", 400, true, true, true},
    };
    // Each specification is created and then read back under the same string. The weight word is
    // matched case-sensitively, so "Bold" gives 700 while "bold" gives 0. Style words after the
    // weight can be joined, as in ItalicUnderlineStrikeOut.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.specification);
        fonts.CreateFont(c.specification);
        const FontDescription font = fonts.GetFont(c.specification);
        EXPECT_EQ(font.pixelSize, 9);
        EXPECT_EQ(font.weight, c.weight);
        EXPECT_EQ(font.italic, c.italic);
        EXPECT_EQ(font.underline, c.underline);
        EXPECT_EQ(font.strikeOut, c.strikeOut);
    }
    // A face name is cut at 31 characters.
    fonts.CreateFont("An Extraordinarily Long Face Name Indeed-12-Normal");
    // Only the face field is shortened; the font is still found under its full specification
    // string.
    EXPECT_EQ(fonts.GetFont("An Extraordinarily Long Face Name Indeed-12-Normal").face,
              "An Extraordinarily Long Face Na");
}

TEST_F(FontMgrTest, MisuseIsRefusedWithItsOwnText)
{
    // Instance before any CreateInstance throws rather than returning an empty manager.
    EXPECT_EQ(ErrorText([] { (void)FontMgr::Instance(); }), "FontMgr::Instance:CreateInstance must be called first.");
    FontMgr::CreateInstance("de_DE");
    // de_DE's SmallTextBold is 10 pixels and ja_JP's is 11 (first test), so the 10 read next shows
    // the German fonts survived the refused call.
    EXPECT_EQ(ErrorText([] { FontMgr::CreateInstance("ja_JP"); }), "FontMgr::CreateInstance:FontMgr already called.");
    // The refused second creation left the first culture's fonts.
    EXPECT_EQ(FontMgr::Instance().GetFont("SmallTextBold").pixelSize, 10);

    FontMgr& fonts = FontMgr::Instance();
    // A specification without a weight part fails an assertion inside FontMgr instead of producing
    // a font. Only the start of the assertion text is compared, since the rest is not fixed here.
    EXPECT_EQ(ErrorText([&] { fonts.CreateFont("Arial-12"); }).rfind("Exception Assertion!\nFile = FontMgr\n", 0), 0u);
    // An empty alias name is refused by an assertion as well.
    EXPECT_EQ(ErrorText([&] { fonts.CreateFontAlias("Arial-12-Bold", ""); }).rfind("Exception Assertion!", 0), 0u);
    // An alias can only point at a font that already exists; CreateFontAlias does not create one.
    EXPECT_EQ(ErrorText([&] { fonts.CreateFontAlias("Arial-15-Bold", "Caption"); }),
              "FontMgr::CreateFontAlias:Font name(Arial-15-Bold) not found.");
    // An alias made again points at the new font.
    fonts.CreateFontAlias("Arial-22-Normal", "Body");
    // Body had a different size before; 22 shows the alias now resolves to the font it was given
    // last.
    EXPECT_EQ(fonts.GetFont("Body").pixelSize, 22);
}

// These run against the fonts scripts/bootstrap installs (fonts-liberation2,
// fonts-noto-cjk): each shipped culture is drawn with its own counterpart.
TEST_F(FontMgrTest, ShippedCulturesAreDrawnWithTheirInstalledCounterparts)
{
    // The scoped log holds only this test's lines, so the check at the end sees warnings from
    // these creations alone.
    testing_support::ScopedLog log;
    const struct {
        const char* key;
        const char* family;
    } cases[] = {
        {"en_US", "Liberation Sans"},   {"de_DE", "Liberation Sans"},  {"fr_FR", "Liberation Sans"},
        {"ja_JP", "Noto Sans CJK JP"},  {"ko_KR", "Noto Sans CJK KR"}, {"zh_CN", "Noto Serif CJK SC"},
        {"zh_TW", "Noto Serif CJK TC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        FontMgr::CreateInstance(c.key);
        EXPECT_EQ(FontMgr::Instance().GetFont("Body").family, c.family);
        FontMgr::DeleteInstance();
    }
    // No FontMgr line means no face of a shipped culture fell back to a substitute.
    EXPECT_FALSE(log.Contains("FontMgr")) << log.Contents();
}

TEST_F(FontMgrTest, AMissingFaceIsDrawnWithTheBestMatchAndLoggedOnce)
{
    // Two specifications share one missing face. The warning is expected for the first creation
    // only, and both fonts are drawn with the same substitute family.
    testing_support::ScopedLog log;
    FontMgr::CreateInstance("en_US");
    FontMgr& fonts = FontMgr::Instance();
    fonts.CreateFont("Qv Missing Face-12-Normal");
    fonts.CreateFont("Qv Missing Face-14-Bold");

    const std::string family = fonts.GetFont("Qv Missing Face-14-Bold").family;
    // MatchInstalledFamily gives the family the manager chose, so the test does not depend on
    // which fonts the machine has.
    EXPECT_EQ(family, MatchInstalledFamily("Qv Missing Face"));
    EXPECT_NE(family, "Qv Missing Face");
    EXPECT_EQ(fonts.GetFont("Qv Missing Face-12-Normal").family, family);

    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << log.Contents();
    // When no family matches, the substitute is empty and the warning names the default font
    // instead.
    EXPECT_EQ(lines[0], "*** SW_WARNING *** FontMgr::CreateFont - font Qv Missing Face (for Qv Missing Face) is not "
                        "installed; using " +
                            (family.empty() ? std::string("the default font") : family));
}

} // namespace
