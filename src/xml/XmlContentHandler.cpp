#include "xml/XmlContentHandler.h"

#include "framework/ProgramException.h"

XmlContentHandler::~XmlContentHandler() = default;

void XmlContentHandler::HandleElementStart(const std::string&, const XmlAttributeList&, XmlParser&)
{
    ThrowAssertion("XmlContentHandler", __LINE__);
}

void XmlContentHandler::HandleElementEnd(const std::string&, const std::string&, XmlParser&)
{
    ThrowAssertion("XmlContentHandler", __LINE__);
}
