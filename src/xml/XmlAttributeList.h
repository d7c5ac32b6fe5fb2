// The attributes of the element being started, as the parser hands them to a
// content handler. Entries are pooled across elements: only the first Count()
// belong to the current element.
#pragma once

#include "xml/XmlAttribute.h"

#include <string_view>
#include <vector>

class XmlAttributeList {
public:
    [[nodiscard]] int Count() const { return m_count; }

    // index must be below Count(); anything else is a programming error and
    // throws the assertion text.
    [[nodiscard]] const XmlAttribute& At(int index) const;

    // Starts the list of a new element.
    void Reset() { m_count = 0; }
    void Add(std::string_view name, std::string_view value);

private:
    int m_count = 0;
    std::vector<XmlAttribute> m_entries;
};
