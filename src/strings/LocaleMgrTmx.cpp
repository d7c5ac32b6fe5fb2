#include "strings/LocaleMgrTmx.h"

#include "framework/ApplicationLog.h"
#include "framework/ProcessSingleton.h"
#include "platform/SystemPaths.h"
#include "xml/XmlFile.h"

#include <memory>
#include <mutex>

namespace {

ProcessSingleton<LocaleMgrTmx> g_instance("LocaleMgrTmx");
// Creation reads a file; two creators must not both read and then race to
// publish, so creation is serialised and checked before any work.
std::mutex g_createMutex;

std::string TrimSpaces(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string FirstAttributeTrimmed(const XmlAttributeList& attributes)
{
    return attributes.Count() > 0 ? TrimSpaces(attributes.At(0).Value()) : std::string();
}

} // namespace

std::filesystem::path LocaleMgrTmx::LocaleRootOf(const std::filesystem::path& programFolder)
{
    return platform::LayoutOf(programFolder).localeFolder;
}

LocaleMgrTmx::LocaleMgrTmx(const std::filesystem::path& localeRoot, const UiCulture& culture)
    : m_culture(culture), m_localeDirectory(localeRoot / (culture.Key() + ".lproj")),
      m_translationFile(localeRoot / kTranslationFileName)
{
    WriteLogIfOpen("Selected culture name     : " + m_culture.CultureName());
    WriteLogIfOpen("Selected 3-letter code    : " + m_culture.threeLetterCode);
    WriteLogIfOpen("Selected locale directory : " + m_localeDirectory.string());
    WriteLogIfOpen("Selected locale TMX file  : " + m_translationFile.string());

    XmlFile file;
    file.Parse(m_translationFile, this);
    m_currentUnitId.clear();
    m_currentVariantLanguage.clear();
    m_cultureTextUnit.clear();
}

void LocaleMgrTmx::CreateInstance(const std::filesystem::path& localeRoot, const UiCulture& culture)
{
    const std::lock_guard lock(g_createMutex);
    g_instance.RefuseSecond();
    // A file that cannot be read leaves through the constructor: no instance.
    g_instance.Publish(std::unique_ptr<LocaleMgrTmx>(new LocaleMgrTmx(localeRoot, culture)));
}

LocaleMgrTmx& LocaleMgrTmx::Instance()
{
    return g_instance.Instance();
}

bool LocaleMgrTmx::Exists()
{
    return g_instance.Exists();
}

void LocaleMgrTmx::DeleteInstance()
{
    const std::lock_guard lock(g_createMutex);
    g_instance.Delete();
}

std::string LocaleMgrTmx::GetString(const std::string& id)
{
    const LocaleMgrTmx& self = Instance();
    const auto found = self.m_strings.find(id);
    if (found == self.m_strings.end())
        return id;
    const std::string& stored = found->second;
    std::string text;
    text.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\\' && i + 1 < stored.size() && stored[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += stored[i];
        }
    }
    return text;
}

void LocaleMgrTmx::HandleElementStart(std::string_view elementName, const XmlAttributeList& attributes, XmlParser&)
{
    if (elementName == "body") {
        m_strings.clear();
        m_cultureTextUnit.clear();
    } else if (elementName == "tu") {
        ++m_currentUnit;
        // The unit's id is its first attribute (tuid). A unit without one
        // stores nothing: it must not inherit the id of the unit before it
        // and overwrite that unit's text.
        m_currentUnitId = FirstAttributeTrimmed(attributes);
    } else if (elementName == "tuv") {
        // The variant's language is its first attribute (xml:lang).
        m_currentVariantLanguage = FirstAttributeTrimmed(attributes);
    }
}

void LocaleMgrTmx::HandleElementEnd(std::string_view elementName, std::string_view elementText, XmlParser&)
{
    if (elementName != "seg" || elementText.empty() || m_currentUnitId.empty())
        return;
    // Exact comparison: a variant must spell its culture in upper case. The
    // last qualifying variant of a unit wins, so English comes first.
    const bool culture = m_currentVariantLanguage == m_culture.CultureName();
    if (!culture && m_currentVariantLanguage != kFallbackCulture)
        return;
    if (!culture) {
        // Files merged from one export per language hold an id in several
        // units, each with its English variant: a later unit's English must
        // not hide the translation an earlier unit gave.
        const auto translated = m_cultureTextUnit.find(m_currentUnitId);
        if (translated != m_cultureTextUnit.end() && translated->second != m_currentUnit)
            return;
    } else {
        m_cultureTextUnit[m_currentUnitId] = m_currentUnit;
    }
    m_strings[m_currentUnitId] = elementText;
}
