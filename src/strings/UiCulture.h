// The user's interface culture: the language and region the translation file,
// the help pages and the fonts are chosen by. It comes from the Linux
// locale environment and is mapped onto the set of cultures the updater knows.
#pragma once

#include <string>
#include <string_view>

struct UiCulture {
    // Two-letter ISO 639 language code as held, e.g. "en".
    std::string language;
    // ISO 3166 country code as held, e.g. "US".
    std::string region;
    // Only ever written to the log, e.g. "ENG".
    std::string threeLetterCode;

    // language + "-" + region, upper case: "EN-US", "PT-BR". The translation
    // file's variants are written this way.
    [[nodiscard]] std::string CultureName() const;
    // language + "_" + region as held: "en_US". Names the culture's folder of
    // pages ("en_US.lproj") and picks its fonts.
    [[nodiscard]] std::string Key() const;

    // English (United States): what every unusable or unknown value gives.
    [[nodiscard]] static UiCulture English();

    // The updater's choice for a language and region as the system names
    // them ("de", "AT" gives German (Germany)); see the table in the source.
    [[nodiscard]] static UiCulture FromSystemLanguage(const std::string& language, const std::string& region);

    // One locale value, "ll_RR[.codeset][@modifier]" or "ll": "de_AT.UTF-8"
    // is German (Germany). "C", "POSIX" and anything that is not a locale
    // name are English. A bare language takes the region it is spoken in
    // first ("ja" is Japanese (Japan)).
    [[nodiscard]] static UiCulture FromLocaleValue(std::string_view value);

    // The user-interface language of this process: the first entry of
    // LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; the first of these that is
    // set and not empty decides.
    [[nodiscard]] static UiCulture FromEnvironment();
};
