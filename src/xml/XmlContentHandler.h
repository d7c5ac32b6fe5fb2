// Base of every XML format reader (product-id table, device table,
// translation file): receives element starts and ends from XmlParser and
// keeps its own state machine. The framework knows nothing of any format.
#pragma once

#include "xml/XmlAttributeList.h"

#include <string>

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
    // elementName is the local name (no prefix). attributes is valid only
    // during the call.
    virtual void HandleElementStart(const std::string& elementName, const XmlAttributeList& attributes,
                                    XmlParser& parser);

    // elementText is every character that arrived directly inside the
    // element (also between and after its children), untrimmed.
    virtual void HandleElementEnd(const std::string& elementName, const std::string& elementText, XmlParser& parser);
};
