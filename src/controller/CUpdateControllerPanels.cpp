// What the controller writes into the window's display fields before each
// panel change.
#include "controller/CUpdateController.h"

#include "controller/MainDlgFields.h"
#include "controller/PanelNumbers.h"
#include "controller/StringLookup.h"
#include "framework/DisplayText.h"
#include "strings/TextPlaceholders.h"
#include "tables/TableValues.h"

namespace {

// The drive's description with the level it runs now.
std::string DescriptionAtLevel(std::string description, const std::string& revisionBefore,
                               const std::string& revisionNow)
{
    // The description ends in "v" and the level read before the update, or,
    // for a drive that had no firmware, in nothing.
    const std::string before = "v" + revisionBefore;
    if (!revisionBefore.empty() && description.size() >= before.size() &&
        description.compare(description.size() - before.size(), before.size(), before) == 0)
        description.erase(description.size() - before.size());
    while (!description.empty() && description.back() == ' ')
        description.pop_back();
    return description + "  v" + revisionNow;
}

} // namespace

void CUpdateController::PreparePanelData(int panel, AppState state)
{
    const DriveIdentity& drive = m_data;
    const DeviceData& device = m_data.m_device;
    switch (panel) {
    case kPanelWelcome:
        m_mainDlg.AppVersionText = m_data.m_appVersion;
        break;
    case kPanelScanDrives:
        if (state == AppState::AppStDetectDrives) {
            m_mainDlg.AppVersionText = m_data.m_appVersion;
            m_mainDlg.ScanStatusText = m_strings.GetString("UPDATE_LABEL_FIRMWARESCAN");
        } else {
            m_mainDlg.ScanStatusText = m_strings.GetString("IDS_ALERT_DOWNLOADING");
        }
        break;
    case kPanelDriveLockedOut:
    case kPanelWrongLevel:
        m_mainDlg.ProductName = m_data.m_pidData.m_pidProductName;
        m_mainDlg.HasExternalPower = m_data.m_pidData.m_externalPower != 0;
        break;
    case kPanelConfirmDrive:
        m_mainDlg.NewFirmwareVersion = device.m_newFwVersionText;
        m_mainDlg.FirmwareVersionKnown = m_data.m_env.m_standaloneMode || m_data.m_env.m_networkUp;
        m_mainDlg.FirmwareUpToDate = DriveIsUpToDate();
        // The notice starts a paragraph of its own; the drive's own text
        // keeps to its line.
        m_mainDlg.DriveDescription = SanitizeForDisplay(drive.m_driveDescription) + UpToDateNotice();
        break;
    case kPanelUpdateDrive:
        m_mainDlg.HasExternalPower = m_data.m_pidData.m_externalPower != 0;
        m_mainDlg.NewFirmwareVersion = device.m_newFwVersionText;
        m_mainDlg.DriveName = drive.m_driveDescription;
        break;
    case kPanelUpdateComplete:
        if (m_data.m_resultCode == kResultFirmwareUpToDate || m_data.m_resultCode == kResultDriveFirmwareNewer)
            m_mainDlg.DriveName = m_data.m_pidData.m_pidProductName;
        else if (m_data.m_resultCode == kResultUpdateSucceeded)
            m_mainDlg.DriveName =
                DescriptionAtLevel(drive.m_driveDescription, m_data.m_fwRevisionText, device.m_newFwVersionText);
        m_mainDlg.NewFirmwareVersion = device.m_newFwVersionText;
        break;
    default:
        break;
    }
}

bool CUpdateController::DriveIsUpToDate() const
{
    // A drive without firmware, or the no-disk device, has no level of its
    // own worth comparing.
    if (m_data.m_isBricked || m_data.m_isNoDiskDevice)
        return false;
    // Compared as numbers: as text, "10.000" would sort below "9.000".
    const auto current = ParseFirmwareVersionText(m_data.m_fwRevisionText);
    const auto offered = ParseFirmwareVersionText(m_data.m_device.m_newFwVersionText);
    return current && offered && *current >= *offered;
}

std::string CUpdateController::UpToDateNotice() const
{
    if (!DriveIsUpToDate())
        return {};
    return "\n\n" + ReplacePlaceholder(m_strings.GetString("UPDATE_FIRMWARE_UP_TO_DATE"), kPlaceholder1,
                                       m_data.m_driveDescription);
}
