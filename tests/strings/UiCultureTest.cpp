// Which culture the user gets: the table of languages the updater knows, and
// the Linux locale environment it reads them from.
#include "strings/UiCulture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

struct Expected {
    const char* cultureName;
    const char* key;
    const char* code;
};

void ExpectCulture(const UiCulture& c, const Expected& e)
{
    EXPECT_EQ(c.CultureName(), e.cultureName);
    EXPECT_EQ(c.Key(), e.key);
    EXPECT_EQ(c.threeLetterCode, e.code);
}

TEST(UiCulture, SystemLanguagesMapThroughTheTableOfKnownCultures)
{
    const struct {
        const char* language;
        const char* region;
        Expected expected;
    } cases[] = {
        // The region stays as the system gave it.
        {"cs", "CZ", {"CS-CZ", "cs_CZ", "CZE"}},
        {"hu", "HU", {"HU-HU", "hu_HU", "HUN"}},
        {"ja", "JP", {"JA-JP", "ja_JP", "JPN"}},
        {"ko", "KR", {"KO-KR", "ko_KR", "KOR"}},
        {"pl", "PL", {"PL-PL", "pl_PL", "PLK"}},
        {"ru", "UA", {"RU-UA", "ru_UA", "RUS"}},
        {"tr", "TR", {"TR-TR", "tr_TR", "TRK"}},
        // The region becomes the one the translation is written for.
        {"de", "AT", {"DE-DE", "de_DE", "DEU"}},
        {"es", "MX", {"ES-ES", "es_ES", "ESN"}},
        {"fr", "CA", {"FR-FR", "fr_FR", "FRA"}},
        {"it", "CH", {"IT-IT", "it_IT", "ITA"}},
        {"nl", "BE", {"NL-NL", "nl_NL", "NLD"}},
        {"sv", "FI", {"SV-SE", "sv_SE", "SWE"}},
        // Greek reads English but is logged as Greek.
        {"el", "GR", {"EN-US", "en_US", "ELL"}},
        // All Norwegian is Bokmål in Norway.
        {"no", "NO", {"NB-NO", "nb_NO", "NOR"}},
        {"nb", "NO", {"NB-NO", "nb_NO", "NOR"}},
        {"nn", "NO", {"NB-NO", "nb_NO", "NOR"}},
        // Portuguese is Brazilian; only the log tells Brazil from Portugal.
        {"pt", "PT", {"PT-BR", "pt_BR", "POR"}},
        {"pt", "BR", {"PT-BR", "pt_BR", "PBR"}},
        // Chinese: traditional for Taiwan, Hong Kong and Macao, simplified elsewhere.
        {"zh", "TW", {"ZH-TW", "zh_TW", "CHT"}},
        {"zh", "HK", {"ZH-TW", "zh_TW", "CHT"}},
        {"zh", "MO", {"ZH-TW", "zh_TW", "CHT"}},
        {"zh", "SG", {"ZH-CN", "zh_CN", "CHS"}},
        {"zh", "CN", {"ZH-CN", "zh_CN", "CHS"}},
        // Anything else is English; the comparison is exact.
        {"en", "GB", {"EN-US", "en_US", "ENG"}},
        {"fi", "FI", {"EN-US", "en_US", "ENG"}},
        {"DE", "DE", {"EN-US", "en_US", "ENG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + "_" + c.region);
        ExpectCulture(UiCulture::FromSystemLanguage(c.language, c.region), c.expected);
    }
}

TEST(UiCulture, LocaleValuesNameTheLanguageAndRegion)
{
    const struct {
        const char* value;
        Expected expected;
    } cases[] = {
        {"de_DE.UTF-8", {"DE-DE", "de_DE", "DEU"}},
        {"de_AT.ISO-8859-15@euro", {"DE-DE", "de_DE", "DEU"}},
        {"fr_FR@euro", {"FR-FR", "fr_FR", "FRA"}},
        {"ja_JP.eucJP", {"JA-JP", "ja_JP", "JPN"}},
        {"nn_NO.UTF-8", {"NB-NO", "nb_NO", "NOR"}},
        {"zh_HK.UTF-8", {"ZH-TW", "zh_TW", "CHT"}},
        {"es_419", {"ES-ES", "es_ES", "ESN"}},
        // A bare language takes the region it is first spoken in.
        {"de", {"DE-DE", "de_DE", "DEU"}},
        {"ja", {"JA-JP", "ja_JP", "JPN"}},
        {"cs", {"CS-CZ", "cs_CZ", "CZE"}},
        {"pt", {"PT-BR", "pt_BR", "PBR"}},
        {"zh", {"ZH-CN", "zh_CN", "CHS"}},
        // Written in the other case, still the same locale.
        {"DE_de", {"DE-DE", "de_DE", "DEU"}},
        {"en_US.UTF-8", {"EN-US", "en_US", "ENG"}},
        // No language at all: English.
        {"C", {"EN-US", "en_US", "ENG"}},
        {"C.UTF-8", {"EN-US", "en_US", "ENG"}},
        {"POSIX", {"EN-US", "en_US", "ENG"}},
        {"", {"EN-US", "en_US", "ENG"}},
        {"de_", {"EN-US", "en_US", "ENG"}},
        {"d3_DE", {"EN-US", "en_US", "ENG"}},
        {"de_DEU", {"EN-US", "en_US", "ENG"}},
        {"/etc/passwd", {"EN-US", "en_US", "ENG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ExpectCulture(UiCulture::FromLocaleValue(c.value), c.expected);
    }
}

// Sets the four variables for one case and puts back what was there.
class LocaleEnvironment {
public:
    LocaleEnvironment()
    {
        for (const char* name : kNames)
            if (const char* value = std::getenv(name))
                m_saved[name] = value;
    }
    ~LocaleEnvironment()
    {
        for (const char* name : kNames) {
            const auto saved = m_saved.find(name);
            if (saved != m_saved.end())
                ::setenv(name, saved->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    void Set(const std::map<std::string, std::string>& values)
    {
        for (const char* name : kNames) {
            const auto value = values.find(name);
            if (value != values.end())
                ::setenv(name, value->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> m_saved;
};

TEST(UiCulture, TheFirstSetVariableOfTheLocaleEnvironmentDecides)
{
    LocaleEnvironment environment;
    const struct {
        std::map<std::string, std::string> variables;
        const char* cultureName;
    } cases[] = {
        {{}, "EN-US"},
        {{{"LANG", "fr_FR.UTF-8"}}, "FR-FR"},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "JA-JP"},
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "fr_FR.UTF-8"}}, "DE-DE"},
        {{{"LANGUAGE", "de"}, {"LC_ALL", "fr_FR.UTF-8"}}, "DE-DE"},
        // Only the first preference of the list counts.
        {{{"LANGUAGE", "ja_JP:de_DE:en"}, {"LANG", "fr_FR.UTF-8"}}, "JA-JP"},
        {{{"LANGUAGE", ":fr"}}, "FR-FR"},
        // Set but empty is not set.
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "de_DE.UTF-8"}}, "DE-DE"},
        // The first set variable decides even when it names no language.
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "EN-US"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.variables)
            trace += name + "=" + value + " ";
        SCOPED_TRACE(trace);
        environment.Set(c.variables);
        EXPECT_EQ(UiCulture::FromEnvironment().CultureName(), c.cultureName);
    }
}

} // namespace
