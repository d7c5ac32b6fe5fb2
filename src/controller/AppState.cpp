/*
 * Gives each AppState the name its log lines use, read from a table by the state's enum value.
 */
#include "controller/AppState.h"

#include <array>

namespace {

// Entries must follow the AppState enum order, since a state's name is found at its underlying
// value.
constexpr std::array<const char*, kAppStateCount> kNames = {
    "AppStCommon",       "AppStInitialize",    "AppStNotAdmin",       "AppStWelcome",        "AppStEULA",
    "AppStDetectDrives", "AppStNoDrive",       "AppStMultipleDrives", "AppStDriveLockedOut", "AppStDownloadDevTable",
    "AppStWrongLevel",   "AppStPasswordEntry", "AppStDownloadPlugin", "AppStConfirmDrive",   "AppStLoadBridgeDll",
    "StDllDataInit",     "StDllWaitUntilDone", "AppStUpdateComplete", "AppStExiting",
};

} // namespace

const char* AppStateName(AppState state)
{
    const auto index = static_cast<size_t>(state);
    // A value past the table, such as one cast from a stray int, yields "Invalid".
    return index < kNames.size() ? kNames[index] : "Invalid";
}
