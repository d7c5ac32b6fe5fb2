/*
 * Gives bounds-checked access to the pooled attribute entries and appends new entries by reusing
 * earlier slots.
 */
#include "xml/XmlAttributeList.h"

#include "framework/ProgramException.h"

const XmlAttribute& XmlAttributeList::At(int index) const
{
    if (index < 0 || index >= m_count)
        ThrowAssertion("XmlAttributeList", __LINE__);
    return m_entries[static_cast<size_t>(index)];
}

void XmlAttributeList::Add(std::string_view name, std::string_view value)
{
    // A slot left over from an earlier element is reused, and the vector grows only past the
    // largest count it has held so far.
    const auto slot = static_cast<size_t>(m_count);
    if (slot < m_entries.size())
        m_entries[slot].Assign(name, value);
    else
        m_entries.emplace_back().Assign(name, value);
    ++m_count;
}
