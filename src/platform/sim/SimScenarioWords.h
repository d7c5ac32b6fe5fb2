// The words of scenario and state files (tests/data/scenarios/README.md):
// a line split into its keyword, name and settings, the numbers, ids and
// names a setting may hold, and the errors that say which line is wrong.
// Shared by the scenario reader (SimScenario.cpp) and the state file
// (SimStateFile.cpp); nothing outside the simulation includes it.
#pragma once

#include "platform/sim/SimDriveState.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::scenario_text {

// One line's words after the keyword and name: key=value settings and bare flags.
class Settings {
public:
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::set<std::string> used;

    std::optional<std::string> Take(const std::string& key)
    {
        used.insert(key);
        const auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    bool Flag(const std::string& name)
    {
        used.insert(name);
        return flags.count(name) != 0;
    }
    // The first setting the line's keyword does not know, if any.
    std::optional<std::string> Unknown() const
    {
        for (const auto& [key, value] : values) {
            if (used.count(key) == 0)
                return key;
        }
        for (const std::string& flag : flags) {
            if (used.count(flag) == 0)
                return flag;
        }
        return std::nullopt;
    }
};

struct ParseError {
    std::string reason;
};

// Splits a line into words at blanks; a double-quoted stretch (which may
// hold blanks) belongs to the word it is in, without the quotes. A "#"
// outside quotes ends the line.
std::vector<std::string> Words(std::string_view line);

// A whole unsigned number in `base`; ParseError naming the key otherwise.
unsigned long long Number(const std::string& key, const std::string& text, int base = 10);
// A decimal number no larger than `limit`.
unsigned long long Bounded(const std::string& key, const std::string& text, unsigned long long limit);
unsigned Small(const std::string& key, const std::string& text, unsigned limit);
// Two hexadecimal digits.
uint8_t Byte(const std::string& key, const std::string& text);
// Four hexadecimal digits (a USB id).
uint16_t HexId(const std::string& key, const std::string& text);
// A lock state word (nolock, locked, ...); the word for a drive's state,
// "none" without encryption.
SimLockState LockState(const std::string& text);
std::string LockStateWord(const SimEncryption& encryption);
// An errno name (EBUSY, EPERM, EACCES, EIO, EINVAL) or number.
int ErrorNumber(const std::string& text);

// A numeric setting of a line, as a table row: its key, the largest value it
// takes (hexByte: two hexadecimal digits instead) and where it goes.
template <typename Target> struct NumberKey {
    const char* key;
    unsigned long long limit;
    bool hexByte;
    void (*store)(Target& target, unsigned long long value);
};

// Every key of the table that the line gives, stored into `target`.
template <typename Target, size_t N>
void TakeNumbers(Settings& settings, const NumberKey<Target> (&keys)[N], Target& target)
{
    for (const NumberKey<Target>& k : keys) {
        if (const std::optional<std::string> v = settings.Take(k.key))
            k.store(target, k.hexByte ? Byte(k.key, *v) : Bounded(k.key, *v, k.limit));
    }
}

// Calls `each` with the words of every line that has any, numbering the
// lines from 1; a ParseError from a line comes back as "<source>:<n>: ...".
template <typename Each> void ForEachLine(std::string_view text, const std::string& source, Each each)
{
    unsigned lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        try {
            const std::vector<std::string> words = Words(line);
            if (!words.empty())
                each(words);
        } catch (const ParseError& e) {
            throw ParseError{source + ":" + std::to_string(lineNumber) + ": " + e.reason};
        }
    }
}

// A "key=value" word or a bare flag into `settings`; a later value for the
// same key replaces the earlier one unless `once` (then it is an error).
void AddSetting(Settings& settings, const std::string& word, bool once);

// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadTextFile(const std::filesystem::path& file);

} // namespace platform::scenario_text
