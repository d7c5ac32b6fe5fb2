// Helpers for the table tests: XML fixtures written to a temporary folder
// and the text of the exception a call throws.
#pragma once

#include "framework/ProgramException.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace table_tests {

using Fields = std::vector<std::pair<std::string, std::string>>;

// "<name>text</name>" for each field, in order.
inline std::string Elements(const Fields& fields)
{
    std::string xml;
    for (const auto& [name, text] : fields)
        xml += "<" + name + ">" + text + "</" + name + ">";
    return xml;
}

// The fields with one replaced (or appended when absent).
inline Fields With(Fields fields, const std::string& name, const std::string& text)
{
    for (auto& field : fields) {
        if (field.first == name) {
            field.second = text;
            return fields;
        }
    }
    fields.emplace_back(name, text);
    return fields;
}

inline Fields Without(Fields fields, const std::string& name)
{
    std::erase_if(fields, [&](const auto& field) { return field.first == name; });
    return fields;
}

// The text of the ProgramException the call throws, or a marker when it
// throws nothing.
inline std::string ThrownText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const ProgramException& e) {
        return e.GetErrorText();
    }
    return "<nothing thrown>";
}

inline std::filesystem::path WriteXml(const testing_support::TempDir& dir, const std::string& xml,
                                      const std::string& name = "table.xml")
{
    const auto path = dir / name;
    testing_support::WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + xml);
    return path;
}

} // namespace table_tests
