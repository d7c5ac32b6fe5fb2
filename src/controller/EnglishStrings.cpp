/*
 * Looks an id up in a fixed table of three English texts and returns the id itself when no entry
 * matches, so a missing text shows as its id.
 */
#include "controller/EnglishStrings.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<const char*, const char*>, 3> kTexts = {{
    {"UPDATE_LABEL_FIRMWARESCAN", "Looking for your drive..."},
    {"IDS_ALERT_DOWNLOADING", "Downloading the firmware update information..."},
    {"UPDATE_FIRMWARE_UP_TO_DATE", "This %1$@ drive's firmware is already up to date."},
}};

} // namespace

std::string EnglishStrings::GetString(const std::string& id) const
{
    for (const auto& [key, text] : kTexts)
        if (id == key)
            return text;
    return id;
}
