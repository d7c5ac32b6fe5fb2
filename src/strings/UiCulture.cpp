/*
 * Maps the Linux locale environment onto a culture the updater knows, in three steps.
 * FromEnvironment picks the first variable that is set. FromLocaleValue strips the codeset and
 * modifier, checks the value's shape, lowers the language, raises the region and fills a missing
 * region from the table. FromSystemLanguage then maps the language to a supported culture and a
 * three-letter log code. Every unusable or unlisted value ends in English().
 */
#include "strings/UiCulture.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace {

// The region a language takes when the locale value names none. The system
// the updater came from always reported a region with the language; these
// are the regions it reported for the language alone.
constexpr std::array<std::pair<const char*, const char*>, 9> kRegionOfBareLanguage = {{
    {"cs", "CZ"},
    {"hu", "HU"},
    {"ja", "JP"},
    {"ko", "KR"},
    {"pl", "PL"},
    {"ru", "RU"},
    {"tr", "TR"},
    {"pt", "BR"},
    {"zh", "CN"},
}};

// Takes a <cctype> classifier. Each char is cast to unsigned char first, because a negative char
// value is undefined for those functions. An empty text passes.
bool AllOf(std::string_view text, int (*test)(int))
{
    for (const char c : text)
        if (test(static_cast<unsigned char>(c)) == 0)
            return false;
    return true;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A variable that is set but empty counts as unset. With "LC_ALL=", the search then moves on to
// LC_MESSAGES.
const char* NonEmptyVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

std::string UiCulture::CultureName() const
{
    // Only the joined result is upper-cased: "pt" and "BR" give "PT-BR", the form LocaleMgrTmx
    // compares variants against exactly.
    return Upper(language + "-" + region);
}

std::string UiCulture::Key() const
{
    // No case change happens here. A lower-case language and an upper-case region come from
    // FromLocaleValue's normalising.
    return language + "_" + region;
}

UiCulture UiCulture::English()
{
    return {"en", "US", "ENG"};
}

UiCulture UiCulture::FromSystemLanguage(const std::string& language, const std::string& region)
{
    // The first row that matches decides; the comparison is exact.
    UiCulture c{language, region, {}};
    // keep copies c with only the log code set, so the given region stays: "cs", "SK" gives cs_SK.
    const auto keep = [&c](const char* code) {
        c.threeLetterCode = code;
        return c;
    };
    // withRegion overwrites the region, so every regional variant falls into one folder: "fr",
    // "CA" gives fr_FR.
    const auto withRegion = [&c](const char* newRegion, const char* code) {
        c.region = newRegion;
        c.threeLetterCode = code;
        return c;
    };
    if (language == "cs")
        return keep("CZE");
    if (language == "hu")
        return keep("HUN");
    if (language == "ja")
        return keep("JPN");
    if (language == "ko")
        return keep("KOR");
    if (language == "pl")
        return keep("PLK");
    if (language == "ru")
        return keep("RUS");
    if (language == "tr")
        return keep("TRK");
    if (language == "de")
        return withRegion("DE", "DEU");
    if (language == "el") {
        // Greek has no translation: English, but logged as what it was.
        UiCulture english = English();
        english.threeLetterCode = "ELL";
        return english;
    }
    if (language == "es")
        return withRegion("ES", "ESN");
    if (language == "fr")
        return withRegion("FR", "FRA");
    if (language == "it")
        return withRegion("IT", "ITA");
    // The language is rewritten before withRegion copies c, so all three Norwegian codes end as
    // nb_NO.
    if (language == "no" || language == "nb" || language == "nn") {
        c.language = "nb";
        return withRegion("NO", "NOR");
    }
    if (language == "nl")
        return withRegion("NL", "NLD");
    // Every Portuguese region becomes BR, and only the log code tells them apart: "pt", "PT" gives
    // pt_BR with POR.
    if (language == "pt")
        return withRegion("BR", region == "BR" ? "PBR" : "POR");
    if (language == "sv")
        return withRegion("SE", "SWE");
    if (language == "zh") {
        // Taiwan, Hong Kong and Macau give zh_TW; any other region gives zh_CN.
        const bool traditional = region == "TW" || region == "HK" || region == "MO";
        return withRegion(traditional ? "TW" : "CN", traditional ? "CHT" : "CHS");
    }
    // Unlisted languages, including "en" with any region such as GB, give en_US.
    return English();
}

UiCulture UiCulture::FromLocaleValue(std::string_view value)
{
    // ll_RR[.codeset][@modifier]: the codeset and modifier say nothing about
    // the language.
    if (const size_t at = value.find('@'); at != std::string_view::npos)
        value = value.substr(0, at);
    // The '@' is cut first and the '.' second: "de_DE.UTF-8@euro" becomes "de_DE.UTF-8", then
    // "de_DE".
    if (const size_t dot = value.find('.'); dot != std::string_view::npos)
        value = value.substr(0, dot);

    std::string_view language = value;
    std::string_view region;
    if (const size_t underscore = value.find('_'); underscore != std::string_view::npos) {
        language = value.substr(0, underscore);
        region = value.substr(underscore + 1);
    }
    // "C" and "POSIX" fail here too: they name no language.
    const bool languageOk = (language.size() == 2 || language.size() == 3) && AllOf(language, std::isalpha);
    // A region may be two letters or three digits. "es_419" passes and becomes es_ES through
    // withRegion.
    const bool regionOk = region.empty() || (region.size() == 2 && AllOf(region, std::isalpha)) ||
                          (region.size() == 3 && AllOf(region, std::isdigit));
    // The final test catches a trailing underscore such as "de_", where a region was marked but is
    // empty.
    if (!languageOk || !regionOk || (value.find('_') != std::string_view::npos && region.empty()))
        return English();

    const std::string lang = Lower(language);
    std::string reg = Upper(region);
    // Only a missing region is filled in: "ja" gets JP, and "de" stays empty until
    // FromSystemLanguage sets DE.
    if (reg.empty())
        for (const auto& [bare, home] : kRegionOfBareLanguage)
            if (lang == bare)
                reg = home;
    return FromSystemLanguage(lang, reg);
}

UiCulture UiCulture::FromEnvironment()
{
    if (const char* list = NonEmptyVariable("LANGUAGE")) {
        // A list of preferences separated by colons; the first one counts.
        std::string_view entries(list);
        // Leading colons are skipped, so ":de:fr" picks de. A value made only of colons falls
        // through to the LC_ variables.
        while (!entries.empty() && entries.front() == ':')
            entries.remove_prefix(1);
        if (!entries.empty())
            return FromLocaleValue(entries.substr(0, entries.find(':')));
    }
    // LC_ALL goes before LC_MESSAGES, and both go before LANG, as in POSIX locale precedence.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = NonEmptyVariable(name))
            return FromLocaleValue(value);
    return English();
}
