/*
 * Each call replaces the stored text, so only the last fatal error of a parse is kept.
 */
#include "xml/SaxErrorHandler.h"

#include "framework/TextFormat.h"

void SaxErrorHandler::fatalError(const SaxLocation* locator, const std::string& message)
{
    if (locator == nullptr)
        m_errorText = FormatText("%s", message.c_str());
    else
        m_errorText =
            FormatText("%sLine Number = %llu\nColumn Number = %llu", message.c_str(), locator->line, locator->column);
}
