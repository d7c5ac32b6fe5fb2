// The user's-language texts of the window, as Qt strings.
#pragma once

#include "strings/LocaleMgrTmx.h"
#include "strings/TextPlaceholders.h"

#include <QString>

#include <string>

// The text of an id in the user's language.
[[nodiscard]] inline QString Text(const char* id)
{
    return QString::fromStdString(LocaleMgrTmx::GetString(id));
}

// The text of an id with its first (and second) placeholder filled in.
[[nodiscard]] inline QString Fill(const char* id, const std::string& value1, const std::string& value2 = {})
{
    return QString::fromStdString(ReplacePlaceholder(
        ReplacePlaceholder(LocaleMgrTmx::GetString(id), kPlaceholder1, value1), kPlaceholder2, value2));
}
