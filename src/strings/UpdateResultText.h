// The closing page's text for the result code of a run: the user's text from
// the translation file, and the English text the log gets.
#pragma once

#include <string>

// What the closing text may name: the display fields of the main window.
struct UpdateResultFields {
    std::string SupportUrl;
    std::string DriveName;
    std::string NewFirmwareVersion;
    bool HasExternalPower = true;
};

// The maker's web site, named in the English text of an outdated updater.
inline constexpr const char* kMakerWebSiteHost = "www.quillvane.com";

// The localised text for resultCode (LocaleMgrTmx must exist) with "%1$@"
// filled from fields; englishText receives the English log text, filled the
// same way and ending in a blank line. Codes without a text of their own (0,
// 21 and above) read as a failed update.
[[nodiscard]] std::string GetUpdateResultText(unsigned resultCode, const UpdateResultFields& fields,
                                              std::string& englishText);
// The English log text alone (needs no translation file).
[[nodiscard]] std::string GetUpdateResultEnglishText(unsigned resultCode, const UpdateResultFields& fields);
