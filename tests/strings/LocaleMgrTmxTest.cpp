// The translation file as the string manager reads it: which variant a unit
// gives the user, what a lookup returns, and the singleton's rules.
#include "strings/LocaleMgrTmx.h"

#include "framework/ProgramException.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using testing_support::ReadFile;
using testing_support::ScopedLog;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

const UiCulture kFrench = UiCulture::FromSystemLanguage("fr", "FR");

// A locale root in a temporary folder holding a translation file whose body
// is the given units; the manager is deleted when the test ends.
class LocaleMgrTmxTest : public ::testing::Test {
protected:
    ~LocaleMgrTmxTest() override { LocaleMgrTmx::DeleteInstance(); }

    void Create(const std::string& units, const UiCulture& culture = kFrench)
    {
        WriteFile(root / LocaleMgrTmx::kTranslationFileName,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\">\n"
                  "<header srclang=\"EN-US\" adminlang=\"EN-US\" datatype=\"plaintext\" segtype=\"block\"/>\n"
                  "<body>\n" +
                      units + "</body>\n</tmx>\n");
        LocaleMgrTmx::CreateInstance(root, culture);
    }

    static std::string Unit(const std::string& id, const std::string& variants)
    {
        return "<tu tuid=\"" + id + "\">" + variants + "</tu>\n";
    }
    static std::string Variant(const std::string& language, const std::string& text)
    {
        return "<tuv xml:lang=\"" + language + "\"><seg>" + text + "</seg></tuv>";
    }

    TempDir dir;
    std::filesystem::path root = dir / "Ref" / "Locale";
};

TEST_F(LocaleMgrTmxTest, TheCulturesVariantWinsOnlyWhenItComesAfterTheEnglishOne)
{
    Create(Unit("EN_THEN_FR", Variant("EN-US", "Exit") + Variant("FR-FR", "Quitter")) +
           Unit("FR_THEN_EN", Variant("FR-FR", "Quitter") + Variant("EN-US", "Exit")) +
           Unit("ONLY_EN", Variant("EN-US", "Rescan")) +
           // Culture names are compared exactly: lower case is another culture.
           Unit("LOWER_CASE", Variant("EN-US", "Accept") + Variant("fr-FR", "Accepter")) +
           Unit("OTHER_CULTURE", Variant("EN-US", "Continue") + Variant("DE-DE", "Weiter")) +
           Unit("NO_ENGLISH", Variant("FR-FR", "Aide")) + Unit("ONLY_GERMAN", Variant("DE-DE", "Hilfe")) +
           // One id in two units, as in a file merged from one export per
           // language: the later unit's English does not hide the French.
           Unit("MERGED", Variant("EN-US", "Erase") + Variant("FR-FR", "Effacer")) +
           Unit("MERGED", Variant("EN-US", "Erase") + Variant("DE-DE", "Löschen")) +
           // Without a translation, the last English text counts.
           Unit("ENGLISH_TWICE", Variant("EN-US", "Old")) + Unit("ENGLISH_TWICE", Variant("EN-US", "New")) +
           // Spaces around the id and the language are not part of them.
           "<tu tuid=\"  PADDED  \"><tuv xml:lang=\" FR-FR \"><seg>Rempli</seg></tuv></tu>\n");

    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"EN_THEN_FR", "Quitter"},      {"FR_THEN_EN", "Exit"},        {"ONLY_EN", "Rescan"},
        {"LOWER_CASE", "Accept"},       {"OTHER_CULTURE", "Continue"}, {"NO_ENGLISH", "Aide"},
        {"ONLY_GERMAN", "ONLY_GERMAN"}, {"PADDED", "Rempli"},          {"MERGED", "Effacer"},
        {"ENGLISH_TWICE", "New"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LocaleMgrTmx::GetString(c.id), c.text);
    }
}

TEST_F(LocaleMgrTmxTest, LookupsTurnBackslashNIntoLineBreaksAndGiveUnknownIdsBack)
{
    Create(Unit("TWO_LINES", Variant("EN-US", "First line.\\nSecond line.\\n")) +
           Unit("BACKSLASH_ALONE", Variant("EN-US", "C:\\temp \\\\ end\\")) +
           // Texts keep their own spaces and the placeholders for the caller.
           Unit("SPACED", Variant("EN-US", "  Version %1$@ of %2$@ ")));

    EXPECT_EQ(LocaleMgrTmx::GetString("TWO_LINES"), "First line.\nSecond line.\n");
    EXPECT_EQ(LocaleMgrTmx::GetString("BACKSLASH_ALONE"), "C:\\temp \\\\ end\\");
    EXPECT_EQ(LocaleMgrTmx::GetString("SPACED"), "  Version %1$@ of %2$@ ");
    EXPECT_EQ(LocaleMgrTmx::GetString("NOT_IN_THE_FILE"), "NOT_IN_THE_FILE");
    EXPECT_EQ(LocaleMgrTmx::GetString("two_lines"), "two_lines");
    EXPECT_EQ(LocaleMgrTmx::GetString(""), "");
}

TEST_F(LocaleMgrTmxTest, UnitsWithoutAnIdOrTextStoreNothing)
{
    Create(Unit("KEPT", Variant("EN-US", "Kept")) +
           // A unit without an id must not overwrite the unit before it.
           "<tu><tuv xml:lang=\"EN-US\"><seg>Stray</seg></tuv></tu>\n" +
           // An empty text leaves the English one in place.
           Unit("EMPTY_FRENCH", Variant("EN-US", "English") + Variant("FR-FR", "")) +
           // A variant without a language is nobody's.
           Unit("NO_LANGUAGE", "<tuv><seg>Nobody</seg></tuv>") + Unit("", Variant("EN-US", "No id")));

    EXPECT_EQ(LocaleMgrTmx::GetString("KEPT"), "Kept");
    EXPECT_EQ(LocaleMgrTmx::GetString("EMPTY_FRENCH"), "English");
    EXPECT_EQ(LocaleMgrTmx::GetString("NO_LANGUAGE"), "NO_LANGUAGE");
}

TEST_F(LocaleMgrTmxTest, CreationLogsTheChoiceAndNamesTheCulturesFolder)
{
    ScopedLog log;
    Create(Unit("A", Variant("EN-US", "a")), UiCulture::FromSystemLanguage("nn", "NO"));

    const LocaleMgrTmx& manager = LocaleMgrTmx::Instance();
    EXPECT_EQ(manager.GetCultureName(), "NB-NO");
    EXPECT_EQ(manager.GetCultureKey(), "nb_NO");
    EXPECT_EQ(manager.GetLocaleDirectory(), (root / "nb_NO.lproj").string());
    EXPECT_EQ(manager.GetTranslationFile(), root / "ZorvexUpdater.tmx");

    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u) << log.Contents();
    EXPECT_EQ(lines[0], "Selected culture name     : NB-NO");
    EXPECT_EQ(lines[1], "Selected 3-letter code    : NOR");
    EXPECT_EQ(lines[2], "Selected locale directory : " + (root / "nb_NO.lproj").string());
    EXPECT_EQ(lines[3], "Selected locale TMX file  : " + (root / "ZorvexUpdater.tmx").string());
}

TEST_F(LocaleMgrTmxTest, TheSingletonIsCreatedOnceAndUsedOnlyAfterwards)
{
    const auto errorText = [](auto&& call) {
        try {
            call();
        } catch (const ProgramException& e) {
            return e.GetErrorText();
        }
        return std::string("no exception");
    };

    EXPECT_FALSE(LocaleMgrTmx::Exists());
    EXPECT_EQ(errorText([] { (void)LocaleMgrTmx::Instance(); }),
              "LocaleMgrTmx::Instance:CreateInstance must be called first.");
    EXPECT_EQ(errorText([] { (void)LocaleMgrTmx::GetString("A"); }),
              "LocaleMgrTmx::Instance:CreateInstance must be called first.");

    Create(Unit("A", Variant("EN-US", "first")));
    EXPECT_TRUE(LocaleMgrTmx::Exists());
    EXPECT_EQ(errorText([this] { LocaleMgrTmx::CreateInstance(root, kFrench); }),
              "LocaleMgrTmx::CreateInstance:LocaleMgrTmx already called.");
    // The first instance is untouched by the refused second one.
    EXPECT_EQ(LocaleMgrTmx::GetString("A"), "first");
}

// tests/data/strings/po2tmx-de.tmx is what po2tmx (translate-toolkit 3.8.4)
// wrote from po2tmx-de.po with "-l DE-DE --source-language=EN-US".
TEST_F(LocaleMgrTmxTest, AFileATranslationToolExportedFromPoFilesIsRead)
{
    const std::string exported = ReadFile(std::filesystem::path(QV_TEST_DATA_DIR) / "strings" / "po2tmx-de.tmx");
    const UiCulture german = UiCulture::FromLocaleValue("de_DE.UTF-8");

    // As exported: its document type, header and layout are read, but its
    // units carry no ids, so nothing is stored (and nothing overwritten).
    WriteFile(root / LocaleMgrTmx::kTranslationFileName, exported);
    LocaleMgrTmx::CreateInstance(root, german);
    EXPECT_EQ(LocaleMgrTmx::GetString("GENERIC_BUTTON_EXIT"), "GENERIC_BUTTON_EXIT");
    EXPECT_EQ(LocaleMgrTmx::GetString("Exit"), "Exit");
    LocaleMgrTmx::DeleteInstance();

    // With the ids (the message contexts) added to its units, it is a
    // translation file.
    std::string withIds = exported;
    for (const char* id : {"GENERIC_BUTTON_EXIT", "UPDATE_FIRMWARE_VERSION"})
        withIds = std::regex_replace(withIds, std::regex("<tu>"), std::string("<tu tuid=\"") + id + "\">",
                                     std::regex_constants::format_first_only);
    WriteFile(root / LocaleMgrTmx::kTranslationFileName, withIds);
    LocaleMgrTmx::CreateInstance(root, german);
    EXPECT_EQ(LocaleMgrTmx::GetString("GENERIC_BUTTON_EXIT"), "Beenden");
    EXPECT_EQ(LocaleMgrTmx::GetString("UPDATE_FIRMWARE_VERSION"), "Aktualisierung auf Firmware-Version %1$@");
    LocaleMgrTmx::DeleteInstance();

    LocaleMgrTmx::CreateInstance(root, UiCulture::English());
    EXPECT_EQ(LocaleMgrTmx::GetString("GENERIC_BUTTON_EXIT"), "Exit");
}

TEST_F(LocaleMgrTmxTest, AFileThatCannotBeReadLeavesNoInstance)
{
    const struct {
        const char* name;
        const char* contents; // null: no file at all
    } cases[] = {
        {"missing", nullptr},
        {"malformed", "<tmx><body><tu tuid=\"A\"><tuv xml:lang=\"EN-US\"><seg>a</seg></tuv></body></tmx>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root / LocaleMgrTmx::kTranslationFileName);
        if (c.contents != nullptr)
            WriteFile(root / LocaleMgrTmx::kTranslationFileName, c.contents);
        try {
            LocaleMgrTmx::CreateInstance(root, kFrench);
            ADD_FAILURE() << "created from an unreadable file";
        } catch (const ProgramException& e) {
            EXPECT_NE(e.GetErrorText().find("ZorvexUpdater.tmx"), std::string::npos) << e.GetErrorText();
        }
        EXPECT_FALSE(LocaleMgrTmx::Exists());
    }
}

} // namespace
