// The translation file we ship: every id the program looks up has its
// English text, every shipped culture has every text with the same
// placeholders, and each culture reads the file through the string manager.
#include "strings/LocaleMgrTmx.h"

#include "xml/XmlContentHandler.h"
#include "xml/XmlFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every test here reads the shipped translation file from this folder, and each culture's pages
// from a "<key>.lproj" folder beside it, e.g. "de_DE.lproj".
const fs::path kLocaleRoot = QV_LOCALE_DIR;
// Culture names in the exact upper-case form the string manager compares, e.g. "FR-FR" and not
// "fr-FR". Each unit must have all four and no others, and each one becomes one instance of the
// ShippedCulture suite.
const char* const kShippedCultures[] = {"EN-US", "DE-DE", "FR-FR", "JA-JP"};

// Every id the program's panels and dialogs look up.
const char* const kProgramIds[] = {
    "ABOUT_LABEL_COPYRIGHT",
    "ABOUT_LABEL_VERSION",
    "GENERIC_BUTTON_CONTINUE",
    "GENERIC_BUTTON_EXIT",
    "GENERIC_DEVICE_DESKHOLD",
    "GENERIC_DEVICE_TRAVELKIN",
    "GENERIC_ERROR_UNKNOWN",
    "GENERIC_HYPERLINK_EULA",
    "GENERIC_HYPERLINK_PRIVACYPOLICY",
    "GENERIC_LABEL_ERASEWARNINGBLURB",
    "GENERIC_LABEL_WARNING",
    "GENERIC_NOTIFICATION_ERASINGDRIVE",
    "HOME_LABEL_DRIVEISLOCKED",
    "IDS_ALERT_BIN_NOT_FOUND",
    "IDS_ALERT_DOWNLOADING",
    "IDS_ALERT_DOWNLOADING_FAILED",
    "IDS_ALERT_DRIVEISLOCKED",
    "IDS_ALERT_NO_INTERNET_CONNECTION",
    "IDS_ALERT_OLD_UPDATER",
    "IDS_ALERT_PID_CONFIRMATION_FAILED",
    "IDS_ALERT_UNKNOWN_FIRMWARE_VERSION",
    "INFO_HYPERLINK_ABOUT",
    "INFO_HYPERLINK_SUPPORT",
    "INFO_LABEL_INFO",
    "INSTALL_BUTTON_ACCEPT",
    "INSTALL_LABEL_USEAGREE",
    "SETTINGS_BUTTON_ERASEDRIVE",
    "UNLOCK_CHECKBOX_FORMATWARNING",
    "UNLOCK_INFO_URL_UPDF_UNLK1",
    "UNLOCK_INFO_URL_UPDF_UNLK2B",
    "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_DESKHOLD",
    "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_TRAVELKIN",
    "UNLOCK_NOTIFICATION_TOOMANYATTEMPTS",
    "UPDATE_BUTTON_RESCAN",
    "UPDATE_BUTTON_UPDATEFIRMWARE",
    "UPDATE_FIRMWARE_INFO_URL_UPDF1",
    "UPDATE_FIRMWARE_INFO_URL_UPDF2",
    "UPDATE_FIRMWARE_INFO_URL_UPDF2A",
    "UPDATE_FIRMWARE_INFO_URL_UPDF2B",
    "UPDATE_FIRMWARE_INFO_URL_UPDF2C",
    "UPDATE_FIRMWARE_INFO_URL_UPDF3",
    "UPDATE_FIRMWARE_INFO_URL_UPDF4",
    "UPDATE_FIRMWARE_INFO_URL_UPDF5",
    "UPDATE_FIRMWARE_INFO_URL_UPDFE",
    "UPDATE_FIRMWARE_UNKNOWN_DRIVE",
    "UPDATE_FIRMWARE_UP_TO_DATE",
    "UPDATE_FIRMWARE_URL_INFO_UPDF6",
    "UPDATE_FIRMWARE_VERSION",
    "UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_NOPWR",
    "UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_PWR",
    "UPDATE_LABEL_ABOUTFIRMWARE",
    "UPDATE_LABEL_ADMINPRIVILEGESREQUIREDFIRMWARE",
    "UPDATE_LABEL_FIRMWARE",
    "UPDATE_LABEL_FIRMWARECANNOTUPDATETHISVERSION",
    "UPDATE_LABEL_FIRMWARECLOSEALLAPPLICATIONS",
    "UPDATE_LABEL_FIRMWAREINSERTADRIVE",
    "UPDATE_LABEL_FIRMWAREINSERTADRIVE_RESTART",
    "UPDATE_LABEL_FIRMWAREMULTIPLEDRIVEERROR",
    "UPDATE_LABEL_FIRMWAREOVERVIEW",
    "UPDATE_LABEL_FIRMWARESCAN",
    "UPDATE_LABEL_FIRMWAREUPDATE",
    "UPDATE_LABEL_FIRMWAREUPDATEFAILED",
    "UPDATE_LABEL_FIRMWAREUPDATEONEDRIVE",
    "UPDATE_LABEL_FIRMWAREUPDATE_BACKEND_LOST",
    "UPDATE_LABEL_FIRMWAREUPDATE_BAD_BINARY",
    "UPDATE_LABEL_FIRMWAREUPDATE_BATTERY_LOW",
    "UPDATE_LABEL_FIRMWAREUPDATE_DRIVESWITCHED",
    "UPDATE_LABEL_FIRMWAREUPDATE_INIT_ERROR",
    "UPDATE_LABEL_FIRMWAREUPDATE_MODULE_ERROR",
    "UPDATE_LABEL_FIRMWAREVERSIONCANNOTBEUPDATED",
    "UPDATE_LABEL_FIRMWAREWELCOME_WITH_VERSION",
    "UPDATE_LABEL_UPDATINGDRIVE_NOPWR",
    "UPDATE_LABEL_UPDATINGDRIVE_PWR",
};

// Every variant of every unit, read by attribute name (independently of the
// string manager's reading by position).
class AllVariants : public XmlContentHandler {
public:
    // id -> culture -> text
    std::map<std::string, std::map<std::string, std::string>> units;

    // Keeps the id of the current unit and the language of the current variant until the next tu
    // or tuv start replaces them. A missing attribute yields an empty string, so a unit without
    // tuid files its texts under "" instead of being dropped.
    void HandleElementStart(std::string_view name, const XmlAttributeList& attributes, XmlParser&) override
    {
        if (name == "tu")
            m_id = Attribute(attributes, "tuid");
        else if (name == "tuv")
            m_language = Attribute(attributes, "lang");
    }
    // Stores each seg's text under the current id and language, so a later segment for the same
    // pair overwrites an earlier one and the last in the file wins.
    void HandleElementEnd(std::string_view name, std::string_view text, XmlParser&) override
    {
        if (name == "seg")
            units[m_id][m_language] = text;
    }

private:
    // Linear search by exact name; the first matching attribute wins, and no match gives an empty
    // string.
    static std::string Attribute(const XmlAttributeList& attributes, const std::string& name)
    {
        for (int i = 0; i < attributes.Count(); ++i)
            if (attributes.At(i).Name() == name)
                return attributes.At(i).Value();
        return {};
    }
    std::string m_id;
    std::string m_language;
};

// The lambda runs once, on the first call, and every test then shares the same parsed map. If
// parsing throws, the static stays unset and the next call parses again.
const AllVariants& ShippedFile()
{
    static const AllVariants variants = [] {
        AllVariants v;
        XmlFile file;
        file.Parse(kLocaleRoot / LocaleMgrTmx::kTranslationFileName, &v);
        return v;
    }();
    return variants;
}

// A multiset, so order is ignored but counts matter. "Version %1$@ of %2$@" and "%2$@ … %1$@" give
// the same set, while "%1$@ %1$@" differs from "%1$@".
std::multiset<std::string> Placeholders(const std::string& text)
{
    static const std::regex placeholder("%[0-9]+\\$@");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// Ids the program's sources look up by their literal name.
std::set<std::string> IdsInSources()
{
    // Matches a whole double-quoted literal made of one of these prefixes, an underscore and at
    // least one more upper-case letter, digit or underscore. Group 1 is the id without its quotes.
    // A literal such as "GENERIC_" with nothing after the underscore, or an id built by
    // concatenation, is not found.
    static const std::regex id(
        "\"((?:ABOUT|GENERIC|HOME|IDS|INFO|INSTALL|SETTINGS|UNLOCK|UPDATE|CONSOLE)_[A-Z0-9_]+)\"");
    std::set<std::string> ids;
    // Walks every file under QV_SOURCE_DIR but reads only those whose extension is exactly ".cpp"
    // or ".h".
    for (const auto& entry : fs::recursive_directory_iterator(QV_SOURCE_DIR)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h")
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (auto it = std::sregex_iterator(source.begin(), source.end(), id); it != std::sregex_iterator(); ++it)
            ids.insert((*it)[1].str());
    }
    return ids;
}

TEST(TranslationFile, EveryIdTheProgramLooksUpHasAnEnglishText)
{
    // The union of the listed ids and the scanned ones is checked, so an id found by only one of
    // the two still has to be in the file.
    std::set<std::string> ids(std::begin(kProgramIds), std::end(kProgramIds));
    const std::set<std::string> inSources = IdsInSources();
    // The scan must see the sources at all, or it proves nothing.
    EXPECT_TRUE(inSources.count("UPDATE_LABEL_FIRMWARESCAN")) << QV_SOURCE_DIR;
    ids.insert(inSources.begin(), inSources.end());
    for (const std::string& id : ids) {
        const auto unit = ShippedFile().units.find(id);
        ASSERT_NE(unit, ShippedFile().units.end()) << id << " is not in the translation file";
        const auto english = unit->second.find("EN-US");
        ASSERT_NE(english, unit->second.end()) << id << " has no EN-US text";
        EXPECT_FALSE(english->second.empty()) << id;
    }
}

TEST(TranslationFile, EveryShippedCultureHasEveryTextWithTheEnglishPlaceholders)
{
    // An empty map would let every loop below pass without checking anything.
    ASSERT_FALSE(ShippedFile().units.empty());
    for (const auto& [id, variants] : ShippedFile().units) {
        SCOPED_TRACE(id);
        // Stops this unit at once, since the placeholder comparison needs an English text.
        ASSERT_TRUE(variants.count("EN-US"));
        const std::string& english = variants.at("EN-US");
        for (const char* culture : kShippedCultures) {
            SCOPED_TRACE(culture);
            const auto variant = variants.find(culture);
            ASSERT_NE(variant, variants.end()) << "no text for this culture";
            EXPECT_FALSE(variant->second.empty());
            // A translation may reorder placeholders but may not drop or repeat one.
            EXPECT_EQ(Placeholders(variant->second), Placeholders(english)) << variant->second;
        }
        // Only the shipped cultures, written as the string manager reads them.
        for (const auto& [culture, text] : variants)
            EXPECT_TRUE(std::find(std::begin(kShippedCultures), std::end(kShippedCultures), culture) !=
                        std::end(kShippedCultures))
                << "unexpected variant " << culture;
    }
}

// Ids whose texts name pages in the culture's folder rather than sentences.
bool NamesAPage(const std::string& id)
{
    // Matches ids such as UPDATE_FIRMWARE_INFO_URL_UPDF1 (contains INFO_URL) and
    // UPDATE_FIRMWARE_URL_INFO_UPDF6 (contains URL_INFO), plus the one named id.
    return id.find("INFO_URL") != std::string::npos || id.find("URL_INFO") != std::string::npos ||
           id == "INSTALL_LABEL_USEAGREE";
}

TEST(TranslationFile, EveryPageANameGivesIsAPlainPageInItsCulturesFolder)
{
    // Scripts, event handlers and anything fetched from elsewhere have no
    // place in a page the updater shows (it may run as root).
    static const std::regex forbidden("<script|javascript:|<iframe|<object|<embed|<link|@import|url\\(|"
                                      "\\son[a-z]+\\s*=|src\\s*=\\s*[\"']?(https?:|//)",
                                      std::regex::icase);
    // Counts each id and culture pair that reached every check. The count is taken over the file's
    // units, not over kProgramIds.
    size_t pages = 0;
    for (const auto& [id, variants] : ShippedFile().units) {
        if (!NamesAPage(id))
            continue;
        for (const char* culture : kShippedCultures) {
            SCOPED_TRACE(id + " " + culture);
            // at() throws if the culture is missing, and gtest reports that as a failure of this
            // test.
            const std::string name = variants.at(culture);
            // A bare file name: nothing may lead out of the culture's folder.
            EXPECT_EQ(fs::path(name).filename().string(), name);
            // "DE-DE" becomes "DE_DE", which FromLocaleValue reads as de_DE, giving
            // <root>/de_DE.lproj/<name>.
            const fs::path page =
                kLocaleRoot / (UiCulture::FromLocaleValue(std::string(culture).replace(2, 1, "_")).Key() + ".lproj") /
                name;
            ASSERT_TRUE(fs::is_regular_file(page)) << page;
            std::ifstream in(page);
            std::stringstream text;
            text << in.rdbuf();
            const std::string html = text.str();
            // An exact, case-sensitive search, so "<meta charset=\"UTF-8\">" does not count.
            EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos) << page;
            EXPECT_FALSE(std::regex_search(html, forbidden)) << page;
            ++pages;
        }
    }
    // 13 page ids times 4 cultures is 52. Adding or removing a page id in the file fails this
    // check until the number is changed.
    EXPECT_EQ(pages, 13u * std::size(kShippedCultures));
}

class ShippedCulture : public ::testing::TestWithParam<const char*> {
protected:
    // Deleting the singleton after each culture lets the next instance's CreateInstance succeed
    // instead of being refused.
    ~ShippedCulture() override { LocaleMgrTmx::DeleteInstance(); }
};

TEST_P(ShippedCulture, TheStringManagerReadsTheCulturesOwnTexts)
{
    const std::string cultureName = GetParam();
    // Only the first two letters are used, e.g. "JA-JP" becomes "JA". The assert checks that this
    // bare language maps back to the full name, so a shipped culture whose language maps to
    // another region fails here.
    const UiCulture culture = UiCulture::FromLocaleValue(cultureName.substr(0, 2));
    ASSERT_EQ(culture.CultureName(), cultureName);
    LocaleMgrTmx::CreateInstance(kLocaleRoot, culture);
    for (const auto& [id, variants] : ShippedFile().units) {
        std::string expected = variants.at(cultureName);
        // Replaces each backslash-n pair with a newline, as the manager does on lookup: "a\\nb"
        // becomes "a\nb". Searching again from `at` is enough, because the inserted newline cannot
        // start another pair.
        for (size_t at = expected.find("\\n"); at != std::string::npos; at = expected.find("\\n", at))
            expected.replace(at, 2, "\n");
        EXPECT_EQ(LocaleMgrTmx::GetString(id), expected) << id;
    }
}

// gtest allows only letters, digits and underscores in instance names, so "DE-DE" is named
// "DE_DE".
INSTANTIATE_TEST_SUITE_P(Shipped, ShippedCulture, ::testing::ValuesIn(kShippedCultures),
                         [](const auto& info) { return std::string(info.param).replace(2, 1, "_"); });

} // namespace
