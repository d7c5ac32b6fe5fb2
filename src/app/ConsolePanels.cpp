/*
 * Builds the console panels' text and buttons from translated strings. A single static table maps
 * each panel number to its buttons and to the index that --yes follows. FindConsolePanel hands out
 * entries from that table by pointer, and UnattendedChoice picks a button from them.
 * ConsolePanelText builds each panel through PanelLines, which puts the title between "==" marks
 * and indents every line below it. Fill puts up to two values into a translated string. Panels
 * with an empty button list print text only and wait for no answer.
 */
#include "app/ConsolePanels.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/ApplicationLog.h"
#include "framework/MsgRecords.h"
#include "framework/TextFormat.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/TextPlaceholders.h"
#include "strings/UpdateResultText.h"

#include <filesystem>
#include <map>

namespace {

const ConsoleButton kExit{"GENERIC_BUTTON_EXIT", QV_FWMSG_APP_BTN_EXIT};

// Built once, on first use. Every non-empty button list ends with Exit, and both UnattendedChoice
// and the console's fallback take it as back(). A defaultButton of 1 therefore makes --yes leave
// the panel instead of going on.
const std::map<int, ConsolePanel>& Panels()
{
    static const std::map<int, ConsolePanel> panels = {
        {kPanelNotAdmin, {{kExit}}},
        {kPanelWelcome, {{{"GENERIC_BUTTON_CONTINUE", QV_FWMSG_APP_BTN_CONTINUE}, kExit}}},
        {kPanelEula, {{{"INSTALL_BUTTON_ACCEPT", QV_FWMSG_APP_BTN_ACCEPT}, kExit}}},
        {kPanelScanDrives, {{}}},
        // Rescanning by itself would loop: the unattended road leaves.
        {kPanelNoDrive, {{{"UPDATE_BUTTON_RESCAN", QV_FWMSG_APP_BTN_RESCAN}, kExit}, 1}},
        {kPanelMultipleDrives, {{{"UPDATE_BUTTON_RESCAN", QV_FWMSG_APP_BTN_RESCAN}, kExit}, 1}},
        // Erasing is never a default, and asks once more, as the window's
        // check box does.
        {kPanelDriveLockedOut,
         {{{"SETTINGS_BUTTON_ERASEDRIVE", QV_FWMSG_APP_BTN_ERASE, "UNLOCK_CHECKBOX_FORMATWARNING"}, kExit}, 1}},
        {kPanelWrongLevel, {{kExit}}},
        {kPanelConfirmDrive, {{{"UPDATE_BUTTON_UPDATEFIRMWARE", QV_FWMSG_APP_BTN_UPDATE}, kExit}}},
        // The updater sends no password: the drive is unlocked with its own
        // software, and Continue only looks again. Unattended, nobody will
        // unlock it.
        {kPanelPasswordEntry, {{{"GENERIC_BUTTON_CONTINUE", kCheckLockButton}, kExit}, 1}},
        {kPanelUpdateDrive, {{}}},
        {kPanelUpdateComplete, {{kExit}}},
    };
    return panels;
}

std::string Text(const char* id)
{
    return LocaleMgrTmx::GetString(id);
}

std::string Fill(const char* id, const std::string& value1, const std::string& value2 = {})
{
    // Placeholder 1 is replaced first, then placeholder 2. When no second value is given,
    // placeholder 2 becomes empty.
    return ReplacePlaceholder(ReplacePlaceholder(Text(id), kPlaceholder1, value1), kPlaceholder2, value2);
}

// The lines of a panel below its title, each indented.
class PanelLines {
public:
    explicit PanelLines(const std::string& title) : m_text("\n== " + title + " ==\n") {}

    void Add(const std::string& text)
    {
        // Without this return, the loop below would still run once on empty text (from 0 equals
        // size 0) and add a lone indented blank line.
        if (text.empty())
            return;
        size_t from = 0;
        // Splits on newlines, so "a\nb" gives "  a" and "  b". A trailing newline, as in "a\n",
        // yields a last indented empty line: from reaches 2, which equals the size, and the piece
        // that remains is empty.
        for (size_t end = text.find('\n'); from <= text.size(); end = text.find('\n', from)) {
            if (end == std::string::npos)
                end = text.size();
            m_text += "  " + text.substr(from, end - from) + "\n";
            from = end + 1;
        }
    }
    // A labelled field, left out when it is empty.
    void Field(const char* id, const std::string& value)
    {
        if (!value.empty())
            Add(Fill(id, value));
    }

    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace

const ConsolePanel* FindConsolePanel(int panel)
{
    const auto found = Panels().find(panel);
    // A panel number that is not in the table gives null.
    return found != Panels().end() ? &found->second : nullptr;
}

std::string ButtonCaption(const ConsoleButton& button)
{
    return Text(button.captionId);
}

const ConsoleButton& UnattendedChoice(const SessionEvent& event, const ConsolePanel& panel)
{
    // Writing the firmware the drive already has gains nothing and risks
    // the drive: the unattended road leaves it alone.
    const bool leave = event.panel == kPanelConfirmDrive && event.fields.FirmwareUpToDate;
    // Needs a non-empty button list. On the confirm panel with current firmware, back() is Exit
    // rather than Update, which is at index 0.
    return leave ? panel.buttons.back() : panel.buttons[panel.defaultButton];
}

std::string ConsoleText(const char* id, const std::string& value, const std::string& value2)
{
    return Fill(id, value, value2);
}

std::string ClosingText(const SessionEvent& event, std::string& english)
{
    const MainDlgFields& f = event.fields;
    // Only these four display fields reach the result text, and the result code goes in as
    // unsigned.
    const UpdateResultFields fields{f.SupportUrl, f.DriveName, f.NewFirmwareVersion, f.HasExternalPower};
    return GetUpdateResultText(static_cast<unsigned>(event.result), fields, english);
}

std::string ConsolePanelText(const SessionEvent& event, const std::function<std::string()>& currentFirmwareRevision)
{
    const MainDlgFields& f = event.fields;
    switch (event.panel) {
    case kPanelNotAdmin: {
        PanelLines p(Text("CONSOLE_TITLE_NOTADMIN"));
        p.Add(Text("UPDATE_LABEL_ADMINPRIVILEGESREQUIREDFIRMWARE"));
        return p.Text();
    }
    case kPanelWelcome: {
        PanelLines p(Fill("UPDATE_LABEL_FIRMWAREWELCOME_WITH_VERSION", f.AppVersionText));
        p.Add(Text("UPDATE_LABEL_FIRMWAREOVERVIEW"));
        return p.Text();
    }
    case kPanelEula: {
        PanelLines p(Text("GENERIC_HYPERLINK_EULA"));
        // The agreement page's file name comes from the translation itself and is joined to the
        // locale directory.
        const std::filesystem::path page =
            std::filesystem::path(LocaleMgrTmx::Instance().GetLocaleDirectory()) / Text("INSTALL_LABEL_USEAGREE");
        p.Add(Fill("CONSOLE_LABEL_LICENSEPAGE", page.string()));
        return p.Text();
    }
    case kPanelScanDrives:
        // The status line is the whole panel: it tells what the updater does.
        return PanelLines(f.ScanStatusText).Text();
    case kPanelNoDrive: {
        PanelLines p(Text("CONSOLE_TITLE_NODRIVE"));
        p.Add(Text("UPDATE_LABEL_FIRMWAREINSERTADRIVE"));
        return p.Text();
    }
    case kPanelMultipleDrives: {
        PanelLines p(Text("CONSOLE_TITLE_MULTIPLEDRIVES"));
        p.Add(Text("UPDATE_LABEL_FIRMWAREUPDATEONEDRIVE"));
        return p.Text();
    }
    case kPanelDriveLockedOut: {
        PanelLines p(Fill("UNLOCK_NOTIFICATION_TOOMANYATTEMPTS", f.ProductName));
        p.Add(Text(f.HasExternalPower ? "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_DESKHOLD"
                                      : "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_TRAVELKIN"));
        p.Add(Text("GENERIC_LABEL_WARNING"));
        p.Add(Text("GENERIC_LABEL_ERASEWARNINGBLURB"));
        return p.Text();
    }
    case kPanelWrongLevel: {
        PanelLines p(Text("CONSOLE_TITLE_WRONGLEVEL"));
        // This is the only panel that calls currentFirmwareRevision, so other panels never ask the
        // drive.
        p.Add(Fill("UPDATE_LABEL_FIRMWAREVERSIONCANNOTBEUPDATED", currentFirmwareRevision(), f.ProductName));
        return p.Text();
    }
    case kPanelConfirmDrive: {
        PanelLines p(Fill("UPDATE_FIRMWARE_VERSION", f.NewFirmwareVersion));
        p.Field("CONSOLE_LABEL_DRIVE", f.DriveDescription);
        p.Field("CONSOLE_LABEL_NEWFIRMWARE", f.NewFirmwareVersion);
        // The alert is added only when the drive's current firmware version could not be
        // determined.
        if (!f.FirmwareVersionKnown)
            p.Add(Text("IDS_ALERT_UNKNOWN_FIRMWARE_VERSION"));
        return p.Text();
    }
    case kPanelPasswordEntry: {
        PanelLines p(Text("HOME_LABEL_DRIVEISLOCKED"));
        p.Add(Text("IDS_ALERT_DRIVEISLOCKED"));
        return p.Text();
    }
    case kPanelUpdateDrive: {
        PanelLines p(Text("UPDATE_LABEL_FIRMWAREUPDATE"));
        p.Add(Text(f.HasExternalPower ? "UPDATE_LABEL_UPDATINGDRIVE_PWR" : "UPDATE_LABEL_UPDATINGDRIVE_NOPWR"));
        p.Field("CONSOLE_LABEL_DRIVE", f.DriveName);
        p.Field("CONSOLE_LABEL_NEWFIRMWARE", f.NewFirmwareVersion);
        return p.Text();
    }
    case kPanelUpdateComplete: {
        PanelLines p(Text("CONSOLE_TITLE_FINISHED"));
        std::string english;
        p.Add(ClosingText(event, english));
        const unsigned result = static_cast<unsigned>(event.result);
        // The support address is added for every result except success, up to date and drive
        // newer. Field then drops it when it is empty.
        if (result != kResultUpdateSucceeded && result != kResultFirmwareUpToDate &&
            result != kResultDriveFirmwareNewer)
            p.Field("CONSOLE_LABEL_SUPPORT", f.SupportUrl);
        return p.Text();
    }
    default:
        // A panel number outside the switch gives empty text, which the console prints as nothing.
        return {};
    }
}
