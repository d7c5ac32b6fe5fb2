// The window's panels by number, as the first field of DlgChangePanel
// carries them. 8, 12 and 13 have no panel; 0 means "no change".
#pragma once

inline constexpr int kPanelNone = 0;
inline constexpr int kPanelNotAdmin = 1;
inline constexpr int kPanelWelcome = 2;
inline constexpr int kPanelEula = 3;
inline constexpr int kPanelScanDrives = 4;
inline constexpr int kPanelNoDrive = 5;
inline constexpr int kPanelMultipleDrives = 6;
inline constexpr int kPanelDriveLockedOut = 7;
inline constexpr int kPanelWrongLevel = 9;
inline constexpr int kPanelConfirmDrive = 10;
inline constexpr int kPanelPasswordEntry = 11;
inline constexpr int kPanelUpdateDrive = 14;
inline constexpr int kPanelUpdateComplete = 15;
