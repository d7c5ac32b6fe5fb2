// The user's texts: reads the one translation file (TMX) once at start-up,
// keeps the texts of the user's culture with English as the fallback, and
// answers lookups by string id for the rest of the run. Also says which
// culture was chosen and where that culture's pages (help, licence) lie.
//
// A process-wide singleton. After CreateInstance the table never changes, so
// any thread may look texts up without a lock.
#pragma once

#include "strings/UiCulture.h"
#include "xml/XmlContentHandler.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

class LocaleMgrTmx final : public XmlContentHandler {
public:
    static constexpr const char* kTranslationFileName = "ZorvexUpdater.tmx";
    // The variant every unit should have; used where the culture's is missing.
    static constexpr const char* kFallbackCulture = "EN-US";

    // Where the translation file and the culture folders lie for a program
    // in programFolder: "<programFolder>/Ref/Locale" beside the
    // configuration, or the installation's share folder
    // (platform::LayoutOf).
    [[nodiscard]] static std::filesystem::path LocaleRootOf(const std::filesystem::path& programFolder);

    // Chooses nothing itself: the culture is given (UiCulture::FromEnvironment
    // for the program). Writes the four "Selected ..." log lines and reads
    // localeRoot/ZorvexUpdater.tmx. Throws ProgramException when an instance
    // exists ("LocaleMgrTmx::CreateInstance:LocaleMgrTmx already called.")
    // and, leaving no instance behind, when the file cannot be read.
    static void CreateInstance(const std::filesystem::path& localeRoot, const UiCulture& culture);
    // Throws "LocaleMgrTmx::Instance:CreateInstance must be called first."
    static LocaleMgrTmx& Instance();
    [[nodiscard]] static bool Exists();
    // At program exit (and between tests); nothing may look up texts then.
    static void DeleteInstance();

    // The text of the id with each "\n" (backslash, n) turned into a line
    // break; the id itself when the file has no text for it. Placeholders
    // ("%1$@") are left for the caller (ReplacePlaceholder).
    [[nodiscard]] static std::string GetString(const std::string& id);

    // "EN-US", "DE-DE": the form of the translation file's variants.
    [[nodiscard]] std::string GetCultureName() const { return m_culture.CultureName(); }
    // The culture's folder of pages, "<root>/de_DE.lproj".
    [[nodiscard]] std::string GetLocaleDirectory() const { return m_localeDirectory.string(); }
    // "de_DE": the key the font manager picks faces by.
    [[nodiscard]] std::string GetCultureKey() const { return m_culture.Key(); }
    [[nodiscard]] const std::filesystem::path& GetTranslationFile() const { return m_translationFile; }

    void HandleElementStart(std::string_view elementName, const XmlAttributeList& attributes,
                            XmlParser& parser) override;
    void HandleElementEnd(std::string_view elementName, std::string_view elementText, XmlParser& parser) override;

private:
    LocaleMgrTmx(const std::filesystem::path& localeRoot, const UiCulture& culture);

    UiCulture m_culture;
    std::filesystem::path m_localeDirectory;
    std::filesystem::path m_translationFile;
    std::map<std::string, std::string> m_strings;

    // Only while the file is read.
    std::string m_currentUnitId;
    std::string m_currentVariantLanguage;
    int m_currentUnit = 0;
    // For each id whose text is the culture's own: the unit it came from.
    std::map<std::string, int> m_cultureTextUnit;
};
