// One attribute of the element being started: its local name and its value.
#pragma once

#include <string>
#include <string_view>

class XmlAttribute {
public:
    const std::string& Name() const { return m_name; }
    const std::string& Value() const { return m_value; }

    // Assigning into the existing strings keeps their storage, so a pooled
    // entry costs no allocation once it has held a value as long as this one.
    void Assign(std::string_view name, std::string_view value)
    {
        m_name.assign(name);
        m_value.assign(value);
    }

private:
    std::string m_name;
    std::string m_value;
};
