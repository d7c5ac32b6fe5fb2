/*
 * Turns an update result code into the user's message and an English copy for the log. RowOf is
 * the single table. Each row gives a translation id, an English text, an optional line for the log
 * only, and which field fills "%1$@". GetUpdateResultText looks up the translation and writes the
 * English copy through its out parameter, so both come from the same row.
 * GetUpdateResultEnglishText can be called on its own when only the log text is needed.
 */
#include "strings/UpdateResultText.h"

#include "strings/LocaleMgrTmx.h"
#include "strings/TextPlaceholders.h"

#include <string_view>

namespace {

// Says which UpdateResultFields member fills a row's "%1$@". With None, no replacement is made.
enum class Value { None, SupportUrl, DriveName, NewFirmwareVersion };

struct ResultRow {
    const char* stringId;
    // This is a std::string rather than a pointer because the row for code 3 is joined at run time
    // from a host name.
    std::string englishText;
    // Appended to the English text only: what the log reader needs to know.
    const char* extraLogLine;
    Value placeholder;
};

// Codes 4 and 7 share this text; they differ only in the line added for the log.
constexpr const char* kDownloadFailed = "QV Firmware Updater download failed. Check your Internet connection; then "
                                        "run the QV Firmware Updater again.";
// For codes 6 and 19, "%1$@" takes the drive name.
constexpr const char* kUpToDate = "This %1$@ drive's firmware is already up to date.";
constexpr const char* kUpdateFailed = "Firmware update failed on specified drive. Please click Exit; then close all "
                                      "other open applications and then run the QV Firmware updater again.";

// externalPower matters only for code 18, where it chooses between the power-cable and the
// USB-cable instructions.
ResultRow RowOf(unsigned code, bool externalPower)
{
    switch (code) {
    case 1:
        return {"UPDATE_LABEL_FIRMWAREUPDATE_INIT_ERROR",
                " A QV Firmware Updater error occurred. Please download the Firmware Updater from %1$@.", "",
                Value::SupportUrl};
    case 2:
        return {"IDS_ALERT_NO_INTERNET_CONNECTION",
                "Internet connection failed. An Internet connection is required to download the QV Firmware "
                "Updater.",
                "", Value::None};
    case 3:
        return {"IDS_ALERT_OLD_UPDATER",
                std::string("QV Firmware Updater version outdated. From ") + kMakerWebSiteHost +
                    ", choose Support > Downloads; then locate and download the latest version of the QV Firmware "
                    "Updater.",
                "", Value::None};
    case 4:
        // Only code 4 adds a line to the log copy; the user sees the same text as for code 7.
        return {"IDS_ALERT_DOWNLOADING_FAILED", kDownloadFailed, "\nThe download of the Device Table failed.",
                Value::None};
    case 5:
        return {"UPDATE_FIRMWARE_UNKNOWN_DRIVE",
                "QV Firmware Updater is unable to determine the appropriate firmware for your drive. Contact "
                "technical support for assistance.",
                "\nThe DriveDataStore.ini file does not have an entry for this bridge to determine the correct PID",
                Value::None};
    case 6:
    // Codes 6 and 19 give the same row and the same message.
    case 19:
        return {"UPDATE_FIRMWARE_UP_TO_DATE", kUpToDate, "", Value::DriveName};
    case 7:
        return {"IDS_ALERT_DOWNLOADING_FAILED", kDownloadFailed, "", Value::None};
    case 8:
        return {"IDS_ALERT_BIN_NOT_FOUND", "Failed to locate the QV Firmware Updater.",
                "\nFailed to locate the correct Firmware Image File on the Web server.", Value::None};
    case 9:
        return {"UPDATE_LABEL_FIRMWAREUPDATE_MODULE_ERROR", "A QV Firmware Update module failed to start.", "",
                Value::None};
    case 10:
        return {"UPDATE_LABEL_FIRMWAREUPDATE_BAD_BINARY", "Unable to access binary update file; file may be corrupt.",
                "", Value::None};
    case 11:
        return {"UPDATE_LABEL_FIRMWAREUPDATE_DRIVESWITCHED", "Drive selected for firmware update not found.", "",
                Value::None};
    case 12:
        return {"UPDATE_LABEL_FIRMWAREINSERTADRIVE_RESTART",
                "Disconnect all USB devices (except mouse and keyboard), reconnect only the QV drive you want to "
                "update and restart.",
                "", Value::None};
    case 13:
        return {"UPDATE_LABEL_FIRMWAREMULTIPLEDRIVEERROR", "Multiple drives found.", "", Value::None};
    case 14:
        return {"UPDATE_LABEL_FIRMWARECLOSEALLAPPLICATIONS",
                "The specified drive is in use. Please click Exit; then close all other open applications and run "
                "the QV Firmware updater again.",
                "", Value::None};
    case 15:
        return {"UPDATE_LABEL_FIRMWARECANNOTUPDATETHISVERSION", "Can't update from this version.", "", Value::None};
    case 16:
        return {"IDS_ALERT_PID_CONFIRMATION_FAILED",
                "Unable to find device to update. Check your cable connection, and then run QV Firmware Updater "
                "again.",
                "", Value::None};
    case 18:
        // Both variants put the new firmware version into "%1$@", giving for example "update to
        // v1.2"; only the cable named differs.
        if (externalPower)
            return {"UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_PWR",
                    "QV firmware update to v%1$@ was successful. Shut down your computer and then disconnect the "
                    "drive's power cable. Power up your computer to finish the update, and then reconnect the "
                    "drive's power cable.",
                    "", Value::NewFirmwareVersion};
        return {"UPDATE_FIRMWARE_VERSIONCOMPLETEDPRAXEL_NOPWR",
                "QV firmware update to v%1$@ was successful. Shut down your computer and then disconnect the "
                "drive's USB cable. Power up your computer to finish the update, and then reconnect the drive's "
                "USB cable.",
                "", Value::NewFirmwareVersion};
    case 20:
        return {"UPDATE_LABEL_FIRMWAREUPDATE_BATTERY_LOW",
                "The computer is running on its battery, and too little charge is left to update the drive's "
                "firmware safely. Connect the computer to a power outlet, and then run the QV Firmware Updater again.",
                "", Value::None};
    case 21:
        return {"UPDATE_LABEL_FIRMWAREUPDATE_BACKEND_LOST",
                "The part of the QV Firmware Updater that works on the drive stopped unexpectedly. Click Exit; then "
                "run the QV Firmware Updater again. If it stopped while the firmware was being written, leave the "
                "drive connected and update it again.",
                "", Value::None};
    default: // 17, 0 and every code from 22 up
        return {"UPDATE_LABEL_FIRMWAREUPDATEFAILED", kUpdateFailed, "", Value::None};
    }
}

// Returns a view into fields, so it is valid only while fields lives; both callers use it at once.
std::string_view ValueOf(Value value, const UpdateResultFields& fields)
{
    switch (value) {
    case Value::SupportUrl:
        return fields.SupportUrl;
    case Value::DriveName:
        return fields.DriveName;
    case Value::NewFirmwareVersion:
        return fields.NewFirmwareVersion;
    case Value::None:
        break;
    }
    // Reached for None, which gives an empty view.
    return {};
}

} // namespace

std::string GetUpdateResultEnglishText(unsigned resultCode, const UpdateResultFields& fields)
{
    const ResultRow row = RowOf(resultCode, fields.HasExternalPower);
    // The log-only line is joined before replacement, and every non-empty one starts with a
    // newline, so it sits on its own line.
    std::string englishText = row.englishText + row.extraLogLine;
    if (row.placeholder != Value::None)
        englishText = ReplacePlaceholder(englishText, kPlaceholder1, ValueOf(row.placeholder, fields));
    // The English copy ends in two line breaks; the translated text returned by
    // GetUpdateResultText ends in none.
    return englishText + "\n\n";
}

std::string GetUpdateResultText(unsigned resultCode, const UpdateResultFields& fields, std::string& englishText)
{
    const ResultRow row = RowOf(resultCode, fields.HasExternalPower);
    // This needs a LocaleMgrTmx instance, because GetString goes through Instance, which throws
    // otherwise. An id that the file lacks comes back as the id itself, not as the English text.
    std::string text = LocaleMgrTmx::GetString(row.stringId);
    if (row.placeholder != Value::None)
        text = ReplacePlaceholder(text, kPlaceholder1, ValueOf(row.placeholder, fields));
    // The English copy is built from a second RowOf call with the same code and power flag, so it
    // matches the row used above.
    englishText = GetUpdateResultEnglishText(resultCode, fields);
    return text;
}
