// Base of every XML format reader (product-id table, device table,
// translation file): receives element starts and ends from XmlParser and
// keeps its own state machine. The framework knows nothing of any format.
#pragma once

#include "xml/XmlAttributeList.h"

#include <string_view>

class XmlParser;

class XmlContentHandler {
public:
    XmlContentHandler() = default;
    XmlContentHandler(const XmlContentHandler&) = default;
    XmlContentHandler& operator=(const XmlContentHandler&) = default;
    virtual ~XmlContentHandler();

    // A reader rejects what it sees by throwing ProgramException; the parse
    // then ends and ParseUrl throws with that text. The base versions throw
    // the assertion text: every reader must override both.
    //
    // elementName is the local name (no prefix). The names, texts and
    // attributes handed over are valid only during the call: a handler
    // copies what it keeps.
    virtual void HandleElementStart(std::string_view elementName, const XmlAttributeList& attributes,
                                    XmlParser& parser);

    // elementText is every character that arrived directly inside the
    // element (also between and after its children), untrimmed.
    virtual void HandleElementEnd(std::string_view elementName, std::string_view elementText, XmlParser& parser);
};
