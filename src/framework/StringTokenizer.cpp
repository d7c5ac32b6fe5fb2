/*
 * Splits the text once in the constructor and keeps the pieces, so GetCount and GetToken only read
 * the stored vector.
 */
#include "framework/StringTokenizer.h"

#include "framework/ProgramException.h"

StringTokenizer::StringTokenizer(const char* text, const char* delimiters)
{
    if (text == nullptr)
        ThrowAssertion("StringTokenizer", 36);
    if (delimiters == nullptr)
        ThrowAssertion("StringTokenizer", 37);
    m_delimiters = delimiters;

    std::string_view rest(text);
    while (!rest.empty()) {
        size_t cut = std::string_view::npos;
        // Delimiters are tried in set order and the first one found anywhere in the rest wins,
        // even when another delimiter occurs earlier.
        for (char d : m_delimiters) {
            cut = rest.find(d);
            if (cut != std::string_view::npos)
                break;
        }
        std::string_view candidate;
        if (cut == std::string_view::npos) {
            candidate = rest;
            rest = {};
        } else if (cut == 0) {
            // A delimiter at the front is dropped by itself, so runs of delimiters give no empty
            // tokens.
            rest.remove_prefix(1);
        } else {
            candidate = rest.substr(0, cut);
            rest.remove_prefix(cut);
        }
        if (!candidate.empty())
            m_tokens.emplace_back(candidate);
    }
}

std::string StringTokenizer::GetToken(int index) const
{
    if (index < 0 || index >= GetCount())
        return {};
    return m_tokens[static_cast<size_t>(index)];
}
