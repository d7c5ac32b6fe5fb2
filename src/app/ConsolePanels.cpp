#include "app/ConsolePanels.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/MsgRecords.h"

#include <map>

namespace {

const ConsoleButton kExit{"Exit", QV_FWMSG_APP_BTN_EXIT};

const std::map<int, ConsolePanel>& Panels()
{
    static const std::map<int, ConsolePanel> panels = {
        {kPanelNotAdmin, {"Administrator rights are needed to update a drive", {kExit}}},
        {kPanelWelcome, {"Welcome to the firmware updater", {{"Continue", QV_FWMSG_APP_BTN_CONTINUE}, kExit}}},
        {kPanelEula, {"Licence agreement", {{"Accept", QV_FWMSG_APP_BTN_ACCEPT}, kExit}}},
        {kPanelScanDrives, {"Looking for drives", {}}},
        // Rescanning by itself would loop: the unattended road leaves.
        {kPanelNoDrive, {"No drive found", {{"Rescan", QV_FWMSG_APP_BTN_RESCAN}, kExit}, 1}},
        {kPanelMultipleDrives,
         {"More than one drive is connected; connect only the one to update",
          {{"Rescan", QV_FWMSG_APP_BTN_RESCAN}, kExit},
          1}},
        // Erasing is never a default.
        {kPanelDriveLockedOut, {"The drive is locked out", {{"Erase", QV_FWMSG_APP_BTN_ERASE}, kExit}, 1}},
        {kPanelWrongLevel, {"This drive's firmware cannot be updated from its version", {kExit}}},
        {kPanelConfirmDrive, {"Confirm the update", {{"Update", QV_FWMSG_APP_BTN_UPDATE}, kExit}}},
        // The updater sends no password: the drive is unlocked with its own
        // software, and this panel only looks again. Unattended, nobody
        // will unlock it.
        {kPanelPasswordEntry,
         {"The drive is locked; unlock it with its own software, then check again",
          {{"Check again", kCheckLockButton}, kExit},
          1}},
        {kPanelUpdateDrive, {"Updating the drive; do not disconnect it", {}}},
        {kPanelUpdateComplete, {"Finished", {kExit}}},
    };
    return panels;
}

} // namespace

const ConsolePanel* FindConsolePanel(int panel)
{
    const auto found = Panels().find(panel);
    return found != Panels().end() ? &found->second : nullptr;
}

std::string ResultSentence(int resultCode)
{
    static const std::map<int, const char*> sentences = {
        {kResultStartupError, "The updater could not start: its configuration or tables are missing."},
        {kResultNoInternet, "No connection to the update server."},
        {kResultUpdaterOutdated, "This updater is too old; download the current one."},
        {kResultDevTableDownloadFailed, "The device table could not be downloaded."},
        {kResultUnknownDrive, "The drive cannot be identified."},
        {kResultFirmwareUpToDate, "The drive's firmware is up to date."},
        {kResultPluginDownloadFailed, "The update package could not be downloaded."},
        {kResultFirmwareNotOnServer, "No firmware for this drive is on the server."},
        {kResultModuleFailed, "The update module failed; the drive was not updated."},
        {kResultFirmwareImageUnusable, "The firmware image is unusable; the drive was not updated."},
        {kResultDriveNotFound, "The drive was disconnected or replaced."},
        {kResultReconnectDriveOnly, "Reconnect the drive and run the updater again."},
        {kResultMultipleDrives, "More than one drive is connected."},
        {kResultDriveInUse, "The drive is in use; close the programs using it and try again."},
        {kResultLevelNotUpdatable, "The drive's firmware cannot be updated from its version."},
        {kResultProductIdMismatch, "The firmware does not belong to this drive."},
        // A drive interrupted while it was written may show up without its
        // firmware; the record kept for it lets the next run finish.
        {kResultUpdateFailed, "The update failed. If the drive no longer works as before, keep it connected and "
                              "run the updater again: it recognises the drive and finishes the update."},
        {kResultUpdateSucceeded, "The drive was updated successfully."},
        {kResultDriveFirmwareNewer, "The drive's firmware is newer than the one offered."},
    };
    const auto found = sentences.find(resultCode);
    return found != sentences.end() ? found->second : "The update failed.";
}
