/*
 * Holds an INI file in memory as a list of sections, each a list of lines, so that loading and
 * then saving writes back comments, blank lines and unknown lines unchanged. The lookups, Set and
 * the removers match section and key names case-insensitively and work on that list. Save turns
 * the list back into text and writes it in one atomic step. The profile functions at the end do
 * one load per call, and for a write one Set and one save.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace platform {

namespace {

// Strips spaces, tabs and carriage returns from both ends; a line holding only those, such as "
// \t", gives an empty string.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Drops one pair of matching quotes, double or single: 'a b' gives a b. A lone quote, or
// mismatched quotes, stay as they are.
std::string Unquote(const std::string& v)
{
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

// Leaves room for a terminating NUL: with bufferChars 4, "hello" becomes "hel". With 0 nothing
// fits and the result is empty, which also keeps bufferChars - 1 from wrapping around.
std::string Cut(std::string v, size_t bufferChars)
{
    if (bufferChars == 0)
        return {};
    if (v.size() > bufferChars - 1)
        v.resize(bufferChars - 1);
    return v;
}

} // namespace

IniFile::IniFile(std::filesystem::path path) : m_path(std::move(path)) {}

bool IniFile::Load()
{
    // Every load starts over with the unnamed section that collects lines before the first header,
    // so even a missing file leaves one section.
    m_sections.clear();
    m_sections.push_back({});
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(m_path, ec))
            return true;
        return false;
    }
    std::string raw;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string t = Trim(raw);
        // A header needs "[" first and a "]" somewhere, and text after the "]" is dropped; "[abc"
        // with no "]" falls through and is kept as an ordinary line.
        if (t.size() >= 2 && t.front() == '[') {
            const auto close = t.find(']');
            if (close != std::string::npos) {
                m_sections.push_back({Trim(t.substr(1, close - 1)), {}});
                continue;
            }
        }
        Line line{raw, {}, {}};
        const auto eq = t.find('=');
        // Lines starting with ";" or "#" stay comments even when they hold "=", so they keep an
        // empty key and are written back verbatim.
        if (eq != std::string::npos && t[0] != ';' && t[0] != '#') {
            line.key = Trim(t.substr(0, eq));
            line.value = Trim(t.substr(eq + 1));
        }
        m_sections.back().lines.push_back(std::move(line));
    }
    return !in.bad();
}

bool IniFile::Save() const
{
    std::ostringstream out;
    bool first = true;
    for (const Section& s : m_sections) {
        if (!s.name.empty() || !first) {
            out << '[' << s.name << "]\n";
        }
        first = false;
        for (const Line& l : s.lines) {
            // Key lines are rebuilt as key=value, losing any spaces around "=", but values keep
            // their quotes because only Get unquotes.
            if (l.key.empty())
                out << l.text << '\n';
            else
                out << l.key << '=' << l.value << '\n';
        }
    }
    return WriteFileAtomically(m_path, out.str());
}

IniFile::Section* IniFile::FindSection(const std::string& name)
{
    for (Section& s : m_sections)
        if (!s.name.empty() && SameName(s.name, name))
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::FindSection(const std::string& name) const
{
    return const_cast<IniFile*>(this)->FindSection(name);
}

bool IniFile::HasSection(const std::string& section) const
{
    return FindSection(section) != nullptr;
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const
{
    const Section* s = FindSection(section);
    if (s == nullptr)
        return std::nullopt;
    for (const Line& l : s->lines)
        if (!l.key.empty() && SameName(l.key, key))
            return Unquote(l.value);
    return std::nullopt;
}

std::string IniFile::GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                               size_t bufferChars) const
{
    return Cut(Get(section, key).value_or(defaultValue), bufferChars);
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value)
{
    // Gives a document that was never loaded the same unnamed first section that Load always
    // makes.
    if (m_sections.empty())
        m_sections.push_back({});
    Section* s = FindSection(section);
    if (s == nullptr) {
        m_sections.push_back({section, {}});
        s = &m_sections.back();
    }
    for (Line& l : s->lines) {
        if (!l.key.empty() && SameName(l.key, key)) {
            l.value = value;
            return;
        }
    }
    // New keys go after the section's last key, before trailing blank lines.
    auto pos = s->lines.end();
    // Steps back over keyless blank lines at the section's end: for lines a=1, blank, blank, the
    // new key goes right after a=1. A comment line stops the walk.
    while (pos != s->lines.begin() && std::prev(pos)->key.empty() && Trim(std::prev(pos)->text).empty())
        --pos;
    s->lines.insert(pos, Line{{}, key, value});
}

void IniFile::RemoveKey(const std::string& section, const std::string& key)
{
    Section* s = FindSection(section);
    if (s == nullptr)
        return;
    std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && SameName(l.key, key); });
}

bool IniFile::RemoveSection(const std::string& section)
{
    const auto before = m_sections.size();
    std::erase_if(m_sections, [&](const Section& s) { return !s.name.empty() && SameName(s.name, section); });
    return m_sections.size() != before;
}

std::string ReadProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                              const std::string& defaultValue, size_t bufferChars)
{
    IniFile ini(file);
    if (!ini.Load())
        return Cut(defaultValue, bufferChars);
    return ini.GetString(section, key, defaultValue, bufferChars);
}

bool WriteProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                        const std::string& value)
{
    IniFile ini(file);
    // An existing file that cannot be read is left unwritten, rather than replaced by a document
    // holding only this key.
    if (!ini.Load())
        return false;
    ini.Set(section, key, value);
    return ini.Save();
}

} // namespace platform
