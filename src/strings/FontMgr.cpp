/*
 * Turns a culture key into the user interface's named fonts and keeps them for the process.
 * CreateInstance builds a FontMgr, has BuildFonts make the fourteen face-size-weight-style fonts
 * for the culture's face, and only then publishes it. GetFont answers by a font's own
 * specification or by one of its aliases. Each specification is split into a FontDescription whose
 * family is looked up once per face and cached. Each alias points at a font already created, so it
 * shares that font's description.
 */
#include "strings/FontMgr.h"

#include "framework/ApplicationLog.h"
#include "framework/ProcessSingleton.h"
#include "framework/ProgramException.h"
#include "framework/StringTokenizer.h"
#include "framework/TextFormat.h"
#include "strings/InstalledFonts.h"

#include <cstdlib>
#include <memory>

namespace {

ProcessSingleton<FontMgr> g_instance("FontMgr");

// A face name is at most 31 characters (the size of a face in a logical font
// description); never cut inside a UTF-8 sequence.
std::string LimitFace(std::string face)
{
    constexpr size_t kMaxFace = 31;
    if (face.size() <= kMaxFace)
        return face;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) from byte 31. A two-byte character at
    // bytes 30 and 31 is dropped whole, and the face keeps 30 bytes.
    size_t cut = kMaxFace;
    while (cut > 0 && (static_cast<unsigned char>(face[cut]) & 0xC0) == 0x80)
        --cut;
    face.resize(cut);
    return face;
}

// Suffixes of the fourteen fonts each culture gets.
constexpr const char* kFontSuffixes[] = {
    "-10-Normal",
    "-10-Normal-Underline",
    "-10-Bold",
    "-11-Normal",
    "-11-Normal-Underline",
    "-11-Bold",
    "-12-Normal",
    "-12-Bold",
    "-13-Normal",
    "-13-Bold",
    "-14-Normal",
    "-14-Bold",
    "-18-Normal",
    "-22-Normal",
};

// One alias and the suffix it takes: the first suffix for Chinese and Korean cultures, the second
// for all others.
struct AliasRow {
    const char* alias;
    const char* chineseOrKorean;
    const char* others;
};

// In this order; "SmallTextBold" has a Japanese exception of its own.
constexpr AliasRow kAliases[] = {
    {"ProcessState", "-22-Normal", "-22-Normal"},
    {"WindowHeader", "-18-Normal", "-18-Normal"},
    {"Notification", "-14-Normal", "-14-Normal"},
    {"Body13", "-13-Normal", "-13-Normal"},
    {"Body", "-12-Normal", "-12-Normal"},
    {"EntryField", "-12-Normal", "-12-Normal"},
    {"EcosystemName", "-11-Normal", "-11-Normal"},
    {"Header", "-14-Normal", "-14-Bold"},
    {"WelcomeButton", "-14-Normal", "-14-Bold"},
    {"BodyBold13", "-13-Normal", "-13-Bold"},
    {"BodyBold", "-12-Normal", "-12-Bold"},
    {"PrimaryButton", "-12-Normal", "-12-Bold"},
    {"SecondaryButton", "-12-Normal", "-12-Bold"},
    {"TertiaryButton", "-12-Normal", "-12-Bold"},
    {"SmallTextBold", "-11-Normal", "-10-Bold"},
    {"SmallText", "-11-Normal", "-10-Normal"},
    {"Hyperlink", "-11-Normal-Underline", "-10-Normal-Underline"},
    {"Warning", "-11-Normal", "-10-Normal"},
};

} // namespace

// Weight names for a specification's third field, as decimal text that CreateFont turns into the
// 100 to 900 scale; a name not listed here gives weight 0.
FontMgr::FontMgr()
    : m_weights{{"Thin", "100"},     {"ExtraLight", "200"}, {"UltraLight", "200"}, {"Light", "300"},
                {"Normal", "400"},   {"Regular", "400"},    {"Medium", "500"},     {"SemiBold", "600"},
                {"DemiBold", "600"}, {"Bold", "700"},       {"ExtraBold", "800"},  {"UltraBold", "800"},
                {"Heavy", "900"},    {"Black", "900"}}
{
}

void FontMgr::CreateInstance(const std::string& cultureKey)
{
    // Refuses a second manager before building. The new one is published only after every font and
    // alias exists, so a build that throws publishes nothing.
    g_instance.RefuseSecond();
    auto created = std::unique_ptr<FontMgr>(new FontMgr());
    created->BuildFonts(cultureKey);
    g_instance.Publish(std::move(created));
}

FontMgr& FontMgr::Instance()
{
    return g_instance.Instance();
}

bool FontMgr::Exists()
{
    return g_instance.Exists();
}

void FontMgr::DeleteInstance()
{
    g_instance.Delete();
}

std::string FontMgr::FaceForCulture(const std::string& cultureKey)
{
    for (const char* key : {"en_US", "fr_FR", "it_IT", "de_DE", "es_ES", "ru_RU", "pt_BR"})
        if (cultureKey == key)
            return "Arial";
    if (cultureKey == "zh_CN")
        return "MingLi";
    if (cultureKey == "zh_HK" || cultureKey == "zh_TW")
        return "SimSun";
    if (cultureKey == "ja_JP")
        return "MS UI Gothic";
    if (cultureKey == "ko_KR")
        return "Gulim";
    // Any key not listed above falls back to Arial, as the seven listed first do.
    return "Arial";
}

void FontMgr::BuildFonts(const std::string& cultureKey)
{
    m_fontMap.clear();
    m_fonts.clear();

    const std::string face = FaceForCulture(cultureKey);
    for (const char* suffix : kFontSuffixes)
        CreateFont(face + suffix);

    // Chinese and Korean texts have no bold styles.
    const bool chineseOrKorean = cultureKey.compare(0, 2, "zh") == 0 || cultureKey == "ko_KR";
    // Aliases come after the fourteen fonts, because CreateFontAlias throws for a specification
    // not yet made. For ko_KR the face is Gulim and Header becomes Gulim-14-Normal; for de_DE it
    // becomes Arial-14-Bold.
    for (const AliasRow& row : kAliases) {
        std::string suffix = chineseOrKorean ? row.chineseOrKorean : row.others;
        // Only ja_JP takes this exception: its SmallTextBold is MS UI Gothic-11-Bold rather than
        // -10-Bold.
        if (!chineseOrKorean && cultureKey == "ja_JP" && std::string(row.alias) == "SmallTextBold")
            suffix = "-11-Bold";
        CreateFontAlias(face + suffix, row.alias);
    }
}

const std::string& FontMgr::FamilyOf(const std::string& face)
{
    const auto known = m_families.find(face);
    if (known != m_families.end())
        return known->second;
    const std::string counterpart = CounterpartOfFace(face);
    const std::string family = MatchInstalledFamily(counterpart);
    // The result is cached per face, so a family that differs from the counterpart, including no
    // match at all, is logged only once.
    if (family != counterpart)
        WriteLogIfOpen(FormatText("*** SW_WARNING *** FontMgr::CreateFont - font %s (for %s) is not installed; "
                                  "using %s",
                                  counterpart.c_str(), face.c_str(),
                                  family.empty() ? "the default font" : family.c_str()));
    // Without a match the window's default font draws: an empty family says so.
    return m_families.emplace(face, family).first->second;
}

void FontMgr::CreateFont(const std::string& specification)
{
    // A specification reads face-size-weight and an optional style. For example,
    // Arial-11-Normal-Underline gives face Arial, 11 pixels, weight 400 and underlined.
    const StringTokenizer fields(specification.c_str(), "-");
    if (fields.GetCount() < 3)
        ThrowAssertion("FontMgr", __LINE__);

    FontDescription font;
    font.face = LimitFace(fields.GetToken(0));
    font.family = FamilyOf(font.face);
    font.pixelSize = std::atoi(fields.GetToken(1).c_str());
    const auto weight = m_weights.find(fields.GetToken(2));
    font.weight = weight != m_weights.end() ? std::atoi(weight->second.c_str()) : 0;
    const std::string style = fields.GetToken(3);
    // Flags are found by substring, so one style field may set several of them.
    font.italic = style.find("Italic") != std::string::npos;
    font.underline = style.find("Underline") != std::string::npos;
    font.strikeOut = style.find("StrikeOut") != std::string::npos;

    m_fonts.push_back(std::move(font));
    // A specification created twice points at the later description.
    m_fontMap[specification] = &m_fonts.back();
}

void FontMgr::CreateFontAlias(const std::string& specification, const std::string& alias)
{
    if (alias.empty())
        ThrowAssertion("FontMgr", __LINE__);
    const auto font = m_fontMap.find(specification);
    if (font == m_fontMap.end())
        throw ProgramException(FormatText("FontMgr::CreateFontAlias:Font name(%s) not found.", specification.c_str()));
    // An alias that is already a name is pointed at the new target instead.
    m_fontMap[alias] = font->second;
}

FontDescription FontMgr::GetFont(const std::string& name) const
{
    // Both specifications and aliases are found here; the caller gets its own copy of the
    // description.
    const auto font = m_fontMap.find(name);
    if (font == m_fontMap.end())
        throw ProgramException(FormatText("FontMgr::GetFont:Font name(%s) not found.", name.c_str()));
    return *font->second;
}
