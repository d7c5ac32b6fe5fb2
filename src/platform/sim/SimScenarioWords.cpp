/*
 * Turns the text of scenario and state files into typed values. Words splits a line, AddSetting
 * files each word into a Settings, and Number, Byte, HexId, Bounded, Small, LockState and
 * ErrorNumber convert a setting's text. Each reader throws a ParseError whose reason names the
 * key, so ForEachLine can prefix the source and line. The single LockStates table serves both
 * LockState, which reads a word, and LockStateWord, which writes one.
 */
#include "platform/sim/SimScenarioWords.h"

#include "platform/DeviceInstanceIds.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace platform::scenario_text {

namespace {

// Built once on first call; LockState looks words up here and LockStateWord searches it by value,
// so a word added here is both read and written.
const std::map<std::string, SimLockState>& LockStates()
{
    static const std::map<std::string, SimLockState> states = {
        {"nolock", SimLockState::NoLock},
        {"locked", SimLockState::Locked},
        {"unlocked", SimLockState::Unlocked},
        {"lockedout", SimLockState::LockedOut},
        {"lockedout-alt", SimLockState::LockedOutAlt},
        {"unknown", SimLockState::Unknown},
    };
    return states;
}

} // namespace

std::vector<std::string> Words(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
        // A quote only toggles quoting and marks a word as started, so a"b c"d gives the one word
        // "ab cd", and "" gives an empty word rather than none.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else if (!quoted && c == '#') {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        throw ParseError{"a quoted value is not closed"};
    if (inWord)
        words.push_back(word);
    return words;
}

unsigned long long Number(const std::string& key, const std::string& text, int base)
{
    if (text.empty())
        throw ParseError{"\"" + key + "\" needs a number"};
    // strtoull reports overflow only through errno, so errno is cleared first; out-of-range input
    // sets ERANGE and is rejected below.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    // end must reach the terminator, so "12x" fails. The '-' check is needed because strtoull
    // accepts a minus sign and negates, so "-1" would otherwise read as the largest value.
    if (errno != 0 || *end != '\0' || text[0] == '-')
        throw ParseError{"\"" + key + "=" + text + "\" is not a number"};
    return value;
}

uint8_t Byte(const std::string& key, const std::string& text)
{
    // No digit count is enforced here: "f" and "0f" both give 15, while "100" fails the limit.
    const unsigned long long value = Number(key, text, 16);
    if (value > 0xFF)
        throw ParseError{"\"" + key + "=" + text + "\" is not a byte"};
    return static_cast<uint8_t>(value);
}

uint16_t HexId(const std::string& key, const std::string& text)
{
    uint16_t value = 0;
    // The digit rules live in ParseHexId; this only turns its failure into a ParseError that names
    // the key.
    if (!ParseHexId(text, value))
        throw ParseError{"\"" + key + "=" + text + "\" is not a four-digit hexadecimal id"};
    return value;
}

unsigned long long Bounded(const std::string& key, const std::string& text, unsigned long long limit)
{
    // Always decimal, since Number defaults to base 10; with limit 4095, "4095" passes and "4096"
    // is rejected.
    const unsigned long long value = Number(key, text);
    if (value > limit)
        throw ParseError{"\"" + key + "=" + text + "\" is larger than " + std::to_string(limit)};
    return value;
}

unsigned Small(const std::string& key, const std::string& text, unsigned limit)
{
    // The cast loses nothing, because Bounded has already kept the value at or below an unsigned
    // limit.
    return static_cast<unsigned>(Bounded(key, text, limit));
}

std::string LockStateWord(const SimEncryption& encryption)
{
    if (!encryption.supported)
        return "none";
    // The first table entry whose state matches gives the word; a state with no entry falls back
    // to "unknown".
    for (const auto& [word, state] : LockStates())
        if (state == encryption.lockState)
            return word;
    return "unknown";
}

SimLockState LockState(const std::string& text)
{
    const std::map<std::string, SimLockState>& states = LockStates();
    const auto it = states.find(text);
    if (it == states.end())
        throw ParseError{"\"lock=" + text +
                         "\" is none of none, nolock, locked, unlocked, lockedout, "
                         "lockedout-alt, unknown"};
    return it->second;
}

int ErrorNumber(const std::string& text)
{
    static const std::map<std::string, int> names = {
        {"EBUSY", EBUSY}, {"EPERM", EPERM}, {"EACCES", EACCES}, {"EIO", EIO}, {"EINVAL", EINVAL}};
    // Names are tried first; any other text must be a decimal no larger than 4095, so "5" gives 5
    // and "ENOENT" fails in Number.
    if (const auto it = names.find(text); it != names.end())
        return it->second;
    return static_cast<int>(Small("error", text, 4095));
}

void AddSetting(Settings& settings, const std::string& word, bool once)
{
    // Only the first '=' splits, so "a=b=c" stores key a with value "b=c". A word without '=' is a
    // flag, and a repeated flag merges in the set without error even when once is set.
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
        settings.flags.insert(word);
        return;
    }
    const std::string key = word.substr(0, eq);
    if (once && settings.values.count(key) != 0)
        throw ParseError{"\"" + key + "\" is given twice"};
    settings.values[key] = word.substr(eq + 1);
}

std::optional<std::string> ReadTextFile(const std::filesystem::path& file)
{
    // Binary mode keeps carriage returns as stored; Words treats them as blanks.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace platform::scenario_text
