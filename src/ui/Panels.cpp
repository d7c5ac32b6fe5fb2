/*
 * Implements the wizard's panels on top of PanelDlg: each subclass calls the base OnInitDialog to
 * build its controls, then sets its fixed texts and action button, whose click and the Enter key
 * both go to OnEnter. OnShowPanel refills the texts that depend on the event's fields each time a
 * panel is shown, and OnEnter posts a button message or the exit to the controller through the
 * main dialog. The scan and update panels drive activity sweeps from QTimers started on show and
 * stopped on hide, and the update panel also switches its bar to a real share while progress
 * arrives. MakePanel maps a panel number to a new panel; IsPanelNumber accepts the same numbers.
 */
#include "ui/Panels.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/ApplicationLog.h"
#include "framework/MsgRecords.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/TransferTexts.h"
#include "strings/UpdateResultText.h"
#include "ui/Controls.h"
#include "ui/InfoDlg.h"
#include "ui/LocaleText.h"
#include "ui/MainDlg.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>

void Sweep(QProgressBar& bar)
{
    // Worked steps: 0 gives 2, 98 gives 100, and 100 gives 100 % 100 + 2 = 2, so the bar climbs in
    // steps of 2 and starts again.
    bar.setValue(bar.value() % 100 + 2);
}

// ---------------------------------------------------------------- Welcome

WelcomePanel::WelcomePanel(MainDlg& dlg) : PanelDlg(dlg, 105, "UPDATE_FIRMWARE_INFO_URL_UPDF1")
{
    setObjectName(QStringLiteral("WelcomePanel"));
}

void WelcomePanel::OnInitDialog()
{
    PanelDlg::OnInitDialog();
    SetLabelText(kIdMessageArea, Text("UPDATE_LABEL_FIRMWAREOVERVIEW"));
    // The button click and the Enter key take the same path through OnEnter.
    SetUpButton(1028, Text("GENERIC_BUTTON_CONTINUE"), [this] { OnEnter(); });
}

void WelcomePanel::OnShowPanel(bool shown, const SessionEvent& event)
{
    if (shown)
        SetLabelText(kIdNotification, Fill("UPDATE_LABEL_FIRMWAREWELCOME_WITH_VERSION", event.fields.AppVersionText));
}

void WelcomePanel::OnEnter()
{
    Dlg().PostToController(QV_FWMSG_APP_BTN_CONTINUE);
}

// ---------------------------------------------------------------- Licence

EulaPanel::EulaPanel(MainDlg& dlg) : PanelDlg(dlg, 110, "UPDATE_FIRMWARE_INFO_URL_UPDF4")
{
    setObjectName(QStringLiteral("EulaPanel"));
}

void EulaPanel::OnInitDialog()
{
    PanelDlg::OnInitDialog();
    // The licence page of the user's culture.
    if (auto* page = ControlAs<HelpBrowser>(1001))
        page->ShowLocalPage(Dlg().LocalePage(LocaleMgrTmx::GetString("INSTALL_LABEL_USEAGREE")));
    SetUpButton(1032, Text("INSTALL_BUTTON_ACCEPT"), [this] { OnEnter(); });
}

void EulaPanel::OnEnter()
{
    Dlg().PostToController(QV_FWMSG_APP_BTN_ACCEPT);
}

// ---------------------------------------------------------------- Scan

ScanDrivesPanel::ScanDrivesPanel(MainDlg& dlg) : PanelDlg(dlg, 107, "UPDATE_FIRMWARE_INFO_URL_UPDF2")
{
    setObjectName(QStringLiteral("ScanDrivesPanel"));
    // Every 50 ms the bar moves 2, so one pass from 2 to 100 takes 50 ticks, about 2.5 s; the
    // argument given to OnTimer is not used.
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(2); });
}

void ScanDrivesPanel::OnInitDialog()
{
    PanelDlg::OnInitDialog();
    if (auto* bar = ControlAs<QProgressBar>(1009))
        bar->setRange(0, 100);
    SetLabelText(1057, Text("UPDATE_LABEL_FIRMWARESCAN"));
}

void ScanDrivesPanel::OnShowPanel(bool shown, const SessionEvent& event)
{
    if (!shown) {
        // Clearing m_running on hide lets the next show start the timer again.
        m_running = false;
        m_timer.stop();
        return;
    }
    SetLabelText(kIdNotification, Fill("UPDATE_LABEL_FIRMWAREWELCOME_WITH_VERSION", event.fields.AppVersionText));
    SetLabelText(1057, QString::fromStdString(event.fields.ScanStatusText));
    Control(1057)->show();
    // Repeated show events while the panel is already up leave the running timer's rhythm alone.
    if (!m_running) {
        m_running = true;
        m_timer.start();
    }
}

void ScanDrivesPanel::OnTimer(int)
{
    if (auto* bar = ControlAs<QProgressBar>(1009))
        Sweep(*bar);
}

// ------------------------------------------- The panels of template 108

NoticePanel::NoticePanel(MainDlg& dlg, const char* name, const char* helpId, const char* textId, Enter enter)
    : PanelDlg(dlg, 108, helpId), m_textId(textId), m_enter(enter)
{
    // The object name comes from the caller because several panels share this class.
    setObjectName(QString::fromLatin1(name));
}

void NoticePanel::OnInitDialog()
{
    PanelDlg::OnInitDialog();
    // A null text id leaves the message for OnShowPanel to set, as WrongLevelPanel does.
    if (m_textId != nullptr)
        SetLabelText(kIdMessageArea, Text(m_textId));
    QPushButton* rescan = SetUpButton(1030, Text("UPDATE_BUTTON_RESCAN"), [this] { OnEnter(); });
    // Exit panels hide Rescan; Enter still follows m_enter, posting the exit for them.
    rescan->setVisible(m_enter == Enter::Rescan);
}

void NoticePanel::OnEnter()
{
    if (m_enter == Enter::Rescan)
        Dlg().PostToController(QV_FWMSG_APP_BTN_RESCAN);
    else
        Dlg().PostExitToController();
}

WrongLevelPanel::WrongLevelPanel(MainDlg& dlg)
    : NoticePanel(dlg, "WrongLevelPanel", "UPDATE_FIRMWARE_INFO_URL_UPDF2C", nullptr, Enter::Exit)
{
}

void WrongLevelPanel::OnShowPanel(bool shown, const SessionEvent& event)
{
    // The level is asked of the drive each time: the controller waits for
    // the user meanwhile.
    if (shown)
        SetLabelText(kIdMessageArea, Fill("UPDATE_LABEL_FIRMWAREVERSIONCANNOTBEUPDATED",
                                          Dlg().CurrentFirmwareRevision(), event.fields.ProductName));
}

// ---------------------------------------------------------------- Confirm

ComfirmDrivePanel::ComfirmDrivePanel(MainDlg& dlg) : PanelDlg(dlg, 109, "UPDATE_FIRMWARE_INFO_URL_UPDF3")
{
    setObjectName(QStringLiteral("ComfirmDrivePanel"));
}

void ComfirmDrivePanel::OnInitDialog()
{
    PanelDlg::OnInitDialog();
    if (auto* message = ControlAs<TransparentStatic>(kIdMessageArea))
        message->SetVerticalAlignment(1);
    SetUpButton(1031, Text("UPDATE_BUTTON_UPDATEFIRMWARE"), [this] { OnEnter(); });
}

void ComfirmDrivePanel::OnShowPanel(bool shown, const SessionEvent& event)
{
    if (!shown)
        return;
    const MainDlgFields& f = event.fields;
    // The headline follows the offer each time: after an erase or a rescan
    // it may be another drive's.
    SetLabelText(kIdNotification, Fill("UPDATE_FIRMWARE_VERSION", f.NewFirmwareVersion));
    // The controller adds the up-to-date notice to the description.
    SetLabelText(1059, QString::fromStdString(f.DriveDescription));
    // When the firmware version is not known, the alert text and the warning image show; otherwise
    // both are hidden and the text is emptied.
    const bool alert = !f.FirmwareVersionKnown;
    SetLabelText(kIdMessageArea, alert ? Text("IDS_ALERT_UNKNOWN_FIRMWARE_VERSION") : QString());
    Control(kIdMessageArea)->setVisible(alert);
    Control(kIdWarningImage)->setVisible(alert);
}

void ComfirmDrivePanel::OnEnter()
{
    Dlg().PostToController(QV_FWMSG_APP_BTN_UPDATE);
}

// ---------------------------------------------------------------- Update

UpdateDrivePanel::UpdateDrivePanel(MainDlg& dlg) : PanelDlg(dlg, 113, "UPDATE_FIRMWARE_INFO_URL_UPDF5")
{
    setObjectName(QStringLiteral("UpdateDrivePanel"));
    m_sweep.setInterval(50);
    connect(&m_sweep, &QTimer::timeout, this, [this] { OnTimer(2); });
    m_waitClock.setInterval(1000);
    connect(&m_waitClock, &QTimer::timeout, this, [this] { ShowStillWorking(); });
}

void UpdateDrivePanel::OnInitDialog()
{
    WriteLogIfOpen("UpdateDrivePanel OnInitDialog");
    PanelDlg::OnInitDialog();
    SetLabelText(kIdNotification, Text("UPDATE_LABEL_FIRMWAREUPDATE"));
    if (auto* label = ControlAs<TransparentStatic>(1058))
        label->SetVerticalAlignment(1);
    // Exit stays greyed for the panel's whole life, matching AllowsExit returning false.
    Control(kIdExit)->setEnabled(false);
}

void UpdateDrivePanel::OnShowPanel(bool shown, const SessionEvent& event)
{
    // Any show or hide stops the wait clock, so a still-working line from an earlier step does not
    // keep ticking.
    m_waitClock.stop();
    if (!shown) {
        m_sweep.stop();
        return;
    }
    const MainDlgFields& f = event.fields;
    // The power text is chosen by whether the event reports external power.
    SetLabelText(1058,
                 Text(f.HasExternalPower ? "UPDATE_LABEL_UPDATINGDRIVE_PWR" : "UPDATE_LABEL_UPDATINGDRIVE_NOPWR"));
    SetLabelText(1059, QString::fromStdString(f.DriveName));
    SetLabelText(kIdTransferLine, QString());
    auto* bar = ControlAs<QProgressBar>(1010);
    // Each show resets the bar to the sweep range, which runs until the first progress event
    // arrives.
    bar->setRange(0, 100);
    bar->setValue(0);
    m_sweep.start();
}

void UpdateDrivePanel::OnTimer(int)
{
    if (auto* bar = ControlAs<QProgressBar>(1010))
        Sweep(*bar);
}

void UpdateDrivePanel::OnProgress(const SessionEvent& event)
{
    auto* bar = ControlAs<QProgressBar>(1010);
    // A zero total is ignored, which also keeps the division below from dividing by zero.
    if (bar == nullptr || event.total == 0)
        return;
    SetLabelText(kIdTransferLine,
                 QString::fromStdString(WritingFirmwareText(event.done, event.total, event.remainingMs)));
    // Once everything is written, the bar goes back to the sweep for the steps that report no
    // share.
    if (event.done >= event.total) {
        // Written: what follows (the check, the restart) reports no share.
        bar->setRange(0, 100);
        bar->setValue(0);
        m_sweep.start();
        return;
    }
    m_sweep.stop();
    // Per-mille gives finer steps: 3 of 12 units written gives 3 * 1000 / 12 = 250, a quarter of
    // the bar.
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(event.done * 1000 / event.total));
}

void UpdateDrivePanel::OnWaiting(const SessionEvent& event)
{
    // A longestMs of 0 marks the end of a quiet step, so the line is cleared.
    if (event.longestMs == 0) {
        m_waitClock.stop();
        SetLabelText(kIdTransferLine, QString());
        return;
    }
    // The start is the event's time rather than now, so the seconds shown count from when the step
    // began.
    m_waitStart = event.at;
    m_waitLongestMs = event.longestMs;
    ShowStillWorking();
    // The line is drawn at once and then refreshed each second by the wait clock.
    m_waitClock.start();
}

void UpdateDrivePanel::ShowStillWorking()
{
    const auto elapsed = std::chrono::steady_clock::now() - m_waitStart;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // A start later than now would give negative seconds, so they are clamped to 0.
    SetLabelText(kIdTransferLine, QString::fromStdString(StillWorkingText(seconds < 0 ? 0 : seconds, m_waitLongestMs)));
}

// ---------------------------------------------------------------- Closing

UpdateCompletePanel::UpdateCompletePanel(MainDlg& dlg) : PanelDlg(dlg, 114, "UPDATE_FIRMWARE_URL_INFO_UPDF6")
{
    setObjectName(QStringLiteral("UpdateCompletePanel"));
}

void UpdateCompletePanel::OnShowPanel(bool shown, const SessionEvent& event)
{
    if (!shown)
        return;
    const auto result = static_cast<unsigned>(event.result);
    const bool succeeded = result == kResultUpdateSucceeded;
    const bool upToDate = result == kResultFirmwareUpToDate || result == kResultDriveFirmwareNewer;
    // The warning image shows only for results that are neither a success nor an up-to-date drive.
    Control(kIdWarningImage)->setVisible(!succeeded && !upToDate);
    // Without the picture the success text starts further left. The places
    // are pixels of a dialog whose base units are 6 x 13, scaled to ours.
    const DialogBaseUnits base = Dlg().BaseUnits();
    // Worked value: with base units 8 x 16, a success puts the text at 49 * 8 / 6 = 65.3, rounded
    // to 65 pixels from the left, and any other result at 89 * 8 / 6, rounded to 119.
    const int left = succeeded ? 49 : 89;
    Control(kIdMessageArea)
        ->setGeometry(MulDivRounded(left, base.x, 6), MulDivRounded(50, base.y, 13), MulDivRounded(478, base.x, 6),
                      MulDivRounded(120, base.y, 13));
    const MainDlgFields& f = event.fields;
    // Filled by GetUpdateResultText but not used here.
    std::string english; // the session has logged it
    QString text = QString::fromStdString(
        GetUpdateResultText(result, {f.SupportUrl, f.DriveName, f.NewFirmwareVersion, f.HasExternalPower}, english));
    // The drive as it is now: after an update, with its new level.
    if (succeeded && !f.DriveName.empty())
        text += QStringLiteral("\n\n") + QString::fromStdString(f.DriveName);
    SetLabelText(kIdMessageArea, text);
}

void UpdateCompletePanel::OnEnter()
{
    Dlg().PostExitToController();
}

QString WrapToWidth(const QString& text, const QFont& font, int width)
{
    // Unicode line breaking: between words, and between the characters of
    // scripts written without blanks.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // Each line the layout yields is cut from the text by its start and length; trimming drops the
    // blanks left at the break.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- By number

std::unique_ptr<PanelDlg> MakePanel(MainDlg& dlg, int panelNumber)
{
    using E = NoticePanel::Enter;
    // Numbers without a panel give null; IsPanelNumber must list the same cases as this switch.
    switch (panelNumber) {
    case kPanelNotAdmin:
        return std::make_unique<NoticePanel>(dlg, "NotAdminPanel", "UPDATE_FIRMWARE_INFO_URL_UPDFE",
                                             "UPDATE_LABEL_ADMINPRIVILEGESREQUIREDFIRMWARE", E::Exit);
    case kPanelWelcome:
        return std::make_unique<WelcomePanel>(dlg);
    case kPanelEula:
        return std::make_unique<EulaPanel>(dlg);
    case kPanelScanDrives:
        return std::make_unique<ScanDrivesPanel>(dlg);
    case kPanelNoDrive:
        return std::make_unique<NoticePanel>(dlg, "NoDrivePanel", "UPDATE_FIRMWARE_INFO_URL_UPDF2B",
                                             "UPDATE_LABEL_FIRMWAREINSERTADRIVE", E::Rescan);
    case kPanelMultipleDrives:
        return std::make_unique<NoticePanel>(dlg, "MultipleDrivesPanel", "UPDATE_FIRMWARE_INFO_URL_UPDF2A",
                                             "UPDATE_LABEL_FIRMWAREUPDATEONEDRIVE", E::Rescan);
    case kPanelDriveLockedOut:
        return std::make_unique<DriveLockedOutPanel>(dlg);
    case kPanelWrongLevel:
        return std::make_unique<WrongLevelPanel>(dlg);
    case kPanelConfirmDrive:
        return std::make_unique<ComfirmDrivePanel>(dlg);
    case kPanelPasswordEntry:
        return std::make_unique<PasswordEntryPanel>(dlg);
    case kPanelUpdateDrive:
        return std::make_unique<UpdateDrivePanel>(dlg);
    case kPanelUpdateComplete:
        return std::make_unique<UpdateCompletePanel>(dlg);
    default:
        return nullptr;
    }
}

bool IsPanelNumber(int panelNumber)
{
    switch (panelNumber) {
    case kPanelNotAdmin:
    case kPanelWelcome:
    case kPanelEula:
    case kPanelScanDrives:
    case kPanelNoDrive:
    case kPanelMultipleDrives:
    case kPanelDriveLockedOut:
    case kPanelWrongLevel:
    case kPanelConfirmDrive:
    case kPanelPasswordEntry:
    case kPanelUpdateDrive:
    case kPanelUpdateComplete:
        return true;
    default:
        return false;
    }
}
