/*
 * The base handler methods only raise the assertion, so a reader that lacks an override fails at
 * its first element.
 */
#include "xml/XmlContentHandler.h"

#include "framework/ProgramException.h"

XmlContentHandler::~XmlContentHandler() = default;

void XmlContentHandler::HandleElementStart(std::string_view, const XmlAttributeList&, XmlParser&)
{
    ThrowAssertion("XmlContentHandler", __LINE__);
}

void XmlContentHandler::HandleElementEnd(std::string_view, std::string_view, XmlParser&)
{
    ThrowAssertion("XmlContentHandler", __LINE__);
}
