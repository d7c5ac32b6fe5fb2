// The outcome of a run as the closing panel shows it, shared by the
// controller, the update modules and the window. The numbers are fixed:
// modules report them in DllReadyForUnload.
#pragma once

inline constexpr unsigned kResultNone = 0;         // nothing set yet; shown as a failed update
inline constexpr unsigned kResultStartupError = 1; // configuration, version or product-id table
inline constexpr unsigned kResultNoInternet = 2;
inline constexpr unsigned kResultUpdaterOutdated = 3; // this program is older than the tables require
inline constexpr unsigned kResultDevTableDownloadFailed = 4;
inline constexpr unsigned kResultUnknownDrive = 5; // no stored record for a drive left without firmware
inline constexpr unsigned kResultFirmwareUpToDate = 6;
inline constexpr unsigned kResultPluginDownloadFailed = 7; // package or firmware download
inline constexpr unsigned kResultFirmwareNotOnServer = 8;
inline constexpr unsigned kResultModuleFailed = 9; // update module failed to load or start
inline constexpr unsigned kResultFirmwareImageUnusable = 10;
inline constexpr unsigned kResultDriveNotFound = 11; // the chosen drive is gone or was swapped
inline constexpr unsigned kResultReconnectDriveOnly = 12;
inline constexpr unsigned kResultMultipleDrives = 13;
inline constexpr unsigned kResultDriveInUse = 14;
inline constexpr unsigned kResultLevelNotUpdatable = 15; // update from this firmware version not possible
inline constexpr unsigned kResultProductIdMismatch = 16; // product id confirmation failed
inline constexpr unsigned kResultUpdateFailed = 17;      // generic failure
inline constexpr unsigned kResultUpdateSucceeded = 18;
inline constexpr unsigned kResultDriveFirmwareNewer = 19;
// The machine runs on its battery with less charge than a flash needs; set
// by the checks right before the flash, never by a module.
inline constexpr unsigned kResultBatteryLow = 20;
// The window's back end (the privileged updater it started) ended, or spoke
// nonsense, before its closing panel; set by the window, never by a module.
inline constexpr unsigned kResultBackEndLost = 21;
