#include "strings/InstalledFonts.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <memory>
#include <strings.h>
#include <utility>

namespace {

// fonts-liberation2 has Arial's metrics, so texts laid out for Arial fit.
// fonts-noto-cjk has every CJK script in the style of the face it stands in
// for: the Ming/Song serif faces of Chinese, the sans faces of Japanese and
// Korean. The Chinese faces follow the culture they are chosen for:
// simplified characters for zh_CN, traditional ones for zh_TW and zh_HK.
constexpr std::array<std::pair<const char*, const char*>, 5> kCounterparts = {{
    {"Arial", "Liberation Sans"},
    {"MS UI Gothic", "Noto Sans CJK JP"},
    {"Gulim", "Noto Sans CJK KR"},
    {"MingLi", "Noto Serif CJK SC"},
    {"SimSun", "Noto Serif CJK TC"},
}};

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

} // namespace

std::string CounterpartOfFace(const std::string& face)
{
    for (const auto& [named, counterpart] : kCounterparts)
        if (face == named)
            return counterpart;
    return face;
}

std::string MatchInstalledFamily(const std::string& family)
{
    const Pattern pattern(FcPatternCreate());
    if (!pattern)
        return {};
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match || result != FcResultMatch)
        return {};
    // A font may carry its family in several languages; the requested name
    // counts when it is any of them.
    FcChar8* name = nullptr;
    std::string first;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        const char* text = reinterpret_cast<const char*>(name);
        if (::strcasecmp(text, family.c_str()) == 0)
            return family;
        if (i == 0)
            first = text;
    }
    return first;
}
