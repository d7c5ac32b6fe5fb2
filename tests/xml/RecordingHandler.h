// A content handler for the xml tests: writes every event it receives as one
// line ("start a [k=v]", "end a 'text'") and can reject a chosen element.
#pragma once

#include "framework/ProgramException.h"
#include "xml/XmlContentHandler.h"
#include "xml/XmlFile.h"
#include "xml/XmlParser.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xml_tests {

class RecordingHandler : public XmlContentHandler {
public:
    std::vector<std::string> events;
    // Called with (is start, element name); may throw to reject the element.
    std::function<void(bool, std::string_view)> onEvent;

    void HandleElementStart(std::string_view name, const XmlAttributeList& attributes, XmlParser&) override
    {
        std::string line = "start " + std::string(name);
        if (attributes.Count() > 0) {
            line += " [";
            for (int i = 0; i < attributes.Count(); ++i)
                line += (i ? " " : "") + attributes.At(i).Name() + "=" + attributes.At(i).Value();
            line += "]";
        }
        events.push_back(line);
        if (onEvent)
            onEvent(true, name);
    }

    void HandleElementEnd(std::string_view name, std::string_view text, XmlParser&) override
    {
        events.push_back("end " + std::string(name) + " '" + std::string(text) + "'");
        if (onEvent)
            onEvent(false, name);
    }
};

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

} // namespace xml_tests
