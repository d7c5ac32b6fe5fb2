// The controller's nineteen states by name, so that the work of other parts
// can name the state to go to without knowing the controller's objects.
#pragma once

#include <cstddef>

enum class AppState : int {
    AppStCommon,
    AppStInitialize,
    AppStNotAdmin,
    AppStWelcome,
    AppStEULA,
    AppStDetectDrives,
    AppStNoDrive,
    AppStMultipleDrives,
    AppStDriveLockedOut,
    AppStDownloadDevTable,
    AppStWrongLevel,
    AppStPasswordEntry,
    AppStDownloadPlugin,
    AppStConfirmDrive,
    AppStLoadBridgeDll,
    StDllDataInit,
    StDllWaitUntilDone,
    AppStUpdateComplete,
    AppStExiting,
};

inline constexpr size_t kAppStateCount = static_cast<size_t>(AppState::AppStExiting) + 1;

// "AppStWelcome" and so on, as the log lines name the states.
[[nodiscard]] const char* AppStateName(AppState state);
