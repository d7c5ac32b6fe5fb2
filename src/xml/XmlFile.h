// The file-level wrapper the format readers use: one parser per file.
#pragma once

#include "xml/XmlParser.h"

#include <filesystem>

class XmlContentHandler;

class XmlFile {
public:
    // Parses the whole file into the handler; see XmlParser::ParseUrl.
    void Parse(const std::filesystem::path& path, XmlContentHandler* handler) { m_parser.ParseUrl(path, handler); }

private:
    XmlParser m_parser;
};
