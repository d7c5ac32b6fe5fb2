// INI files with the semantics the program has always relied on: section and
// key names match case-insensitively, a missing file or key yields the
// caller's default, a value is cut to the caller's buffer size (one less than
// the size, for the terminating NUL), and a value enclosed in double quotes
// is returned without them. Comments and unknown lines survive a rewrite.
// Every save is one atomic replace of the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::filesystem::path path);

    // Reads the file; a missing file is an empty document (true). False,
    // with errno set, when the file exists but cannot be read.
    [[nodiscard]] bool Load();
    // Atomically replaces the file with the current document.
    [[nodiscard]] bool Save() const;

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // The value (or the default) cut to bufferChars - 1 characters.
    std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue,
                          size_t bufferChars) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    void RemoveKey(const std::string& section, const std::string& key);
    // False when there was no such section.
    bool RemoveSection(const std::string& section);
    bool HasSection(const std::string& section) const;

    const std::filesystem::path& Path() const { return m_path; }

private:
    struct Line {
        std::string text; // the line as written, for comments and blank lines
        std::string key;  // empty for lines that are not key=value
        std::string value;
    };
    struct Section {
        std::string name; // empty for lines before the first header
        std::vector<Line> lines;
    };

    Section* FindSection(const std::string& name);
    const Section* FindSection(const std::string& name) const;

    std::filesystem::path m_path;
    std::vector<Section> m_sections;
};

// One-shot reads and writes, like the classic profile functions.
std::string ReadProfileString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                              const std::string& defaultValue, size_t bufferChars);
[[nodiscard]] bool WriteProfileString(const std::filesystem::path& file, const std::string& section,
                                      const std::string& key, const std::string& value);

} // namespace platform
