// Splits a text at any of a set of delimiter characters into its non-empty
// pieces. The first delimiter of the set that occurs in the remaining text
// decides each split, so with "\\/" the text "a/b\\c" yields "a/b" and "c".
#pragma once

#include <string>
#include <vector>

class StringTokenizer {
public:
    // A null text or delimiter set is a programming error and throws.
    StringTokenizer(const char* text, const char* delimiters);
    virtual ~StringTokenizer() = default;

    int GetCount() const { return static_cast<int>(m_tokens.size()); }
    // An empty text for an index outside 0 .. count - 1.
    std::string GetToken(int index) const;

private:
    std::vector<std::string> m_tokens;
    std::string m_delimiters;
};
