#include "ui/Panels.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/ApplicationLog.h"
#include "framework/MsgRecords.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/TextPlaceholders.h"
#include "strings/UpdateResultText.h"
#include "ui/Controls.h"
#include "ui/InfoDlg.h"
#include "ui/MainDlg.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>

#include <functional>
#include <map>

namespace {

QString Text(const char* id)
{
    return QString::fromStdString(LocaleMgrTmx::GetString(id));
}

QString Fill(const char* id, const std::string& value1, const std::string& value2 = {})
{
    return QString::fromStdString(ReplacePlaceholder(
        ReplacePlaceholder(LocaleMgrTmx::GetString(id), kPlaceholder1, value1), kPlaceholder2, value2));
}

// What a panel shows: its template, help page, action button, and the texts
// it sets each time it is shown.
struct PanelSpec {
    int templateId;
    const char* helpId;
    int actionId = 0; // the action button's control id; 0: none
    const char* actionCaption = nullptr;
    int actionMsg = 0; // the message it posts
    std::function<void(PanelDlg&, MainDlg&, const SessionEvent&)> show;
};

class SimplePanel final : public PanelDlg {
public:
    SimplePanel(MainDlg& dlg, int number, const PanelSpec& spec)
        : PanelDlg(dlg, spec.templateId, spec.helpId), m_number(number), m_spec(spec)
    {
    }

    void OnProgress(const SessionEvent& event) override
    {
        if (auto* bar = ControlAs<QProgressBar>(1010)) {
            bar->setRange(0, 1000);
            bar->setValue(event.total != 0 ? static_cast<int>(event.done * 1000 / event.total) : 0);
        }
    }

    void OnEnter() override
    {
        if (m_number == kPanelPasswordEntry)
            (void)Dlg().CheckUnlock();
        else if (m_spec.actionMsg != 0)
            Dlg().PostToController(m_spec.actionMsg);
        else if (m_number != kPanelScanDrives && m_number != kPanelUpdateDrive)
            Dlg().PostExitToController();
    }

    void SetText(int id, const QString& text) { SetLabelText(id, text); }

protected:
    void OnInitDialog() override
    {
        PanelDlg::OnInitDialog();
        // Template 108 carries a Rescan button that only some panels use.
        if (QWidget* rescan = Control(1030); rescan != nullptr && m_spec.actionId != 1030)
            rescan->hide();
        // The password template's entry controls are never shown (the
        // updater sends no password); the erase progress waits for the erase.
        if (m_number == kPanelPasswordEntry)
            for (int unused : {1008, 1060, 1101, 1011, 1012, 1061})
                Control(unused)->hide();
        if (m_number == kPanelDriveLockedOut)
            for (int waiting : {1114, 1115})
                Control(waiting)->hide();
        if (auto* button = ControlAs<QPushButton>(m_spec.actionId)) {
            button->setText(m_number == kPanelPasswordEntry ? QStringLiteral("Continue") : Text(m_spec.actionCaption));
            connect(button, &QPushButton::clicked, this, [this] { OnEnter(); });
        }
        if (auto* box = ControlAs<QCheckBox>(1113)) {
            box->setText(Text("UNLOCK_CHECKBOX_FORMATWARNING"));
            connect(box, &QCheckBox::toggled, this, [this](bool on) {
                if (QWidget* erase = Control(1035))
                    erase->setVisible(on);
            });
        }
        if (auto* bar = ControlAs<QProgressBar>(1009))
            bar->setRange(0, 0); // busy
    }

    void OnShowPanel(bool shown, const SessionEvent& event) override
    {
        if (!shown)
            return;
        if (QWidget* exit = Control(kIdExit))
            exit->setEnabled(m_number != kPanelUpdateDrive); // never while the firmware is written
        if (m_number == kPanelDriveLockedOut) {
            if (auto* box = ControlAs<QCheckBox>(1113))
                box->setChecked(false);
            if (QWidget* erase = Control(1035))
                erase->hide();
        }
        if (m_number == kPanelUpdateDrive)
            if (auto* bar = ControlAs<QProgressBar>(1010))
                bar->setValue(0);
        if (m_spec.show)
            m_spec.show(*this, Dlg(), event);
    }

private:
    int m_number;
    const PanelSpec& m_spec;
};

void Set(PanelDlg& panel, int id, const QString& text)
{
    static_cast<SimplePanel&>(panel).SetText(id, text);
}

const std::map<int, PanelSpec>& Specs()
{
    using E = const SessionEvent&;
    static const std::map<int, PanelSpec> specs = {
        {kPanelNotAdmin,
         {108, "UPDATE_FIRMWARE_INFO_URL_UPDFE", 0, nullptr, 0,
          [](PanelDlg& p, MainDlg&, E) { Set(p, kIdMessageArea, Text("UPDATE_LABEL_ADMINPRIVILEGESREQUIREDFIRMWARE")); }}},
        {kPanelWelcome,
         {105, "UPDATE_FIRMWARE_INFO_URL_UPDF1", 1028, "GENERIC_BUTTON_CONTINUE", QV_FWMSG_APP_BTN_CONTINUE,
          [](PanelDlg& p, MainDlg&, E e) {
              Set(p, kIdNotification, Fill("UPDATE_LABEL_FIRMWAREWELCOME_WITH_VERSION", e.fields.AppVersionText));
              Set(p, kIdMessageArea, Text("UPDATE_LABEL_FIRMWAREOVERVIEW"));
          }}},
        {kPanelEula,
         {110, "UPDATE_FIRMWARE_INFO_URL_UPDF4", 1032, "INSTALL_BUTTON_ACCEPT", QV_FWMSG_APP_BTN_ACCEPT,
          [](PanelDlg& p, MainDlg& dlg, E) {
              if (auto* page = p.ControlAs<HelpBrowser>(1001))
                  page->ShowLocalPage(dlg.LocalePage(LocaleMgrTmx::GetString("INSTALL_LABEL_USEAGREE")));
          }}},
        {kPanelScanDrives,
         {107, "UPDATE_FIRMWARE_INFO_URL_UPDF2", 0, nullptr, 0,
          [](PanelDlg& p, MainDlg&, E e) {
              Set(p, kIdNotification, Fill("UPDATE_LABEL_FIRMWAREWELCOME_WITH_VERSION", e.fields.AppVersionText));
              Set(p, 1057, QString::fromStdString(e.fields.ScanStatusText));
          }}},
        {kPanelNoDrive,
         {108, "UPDATE_FIRMWARE_INFO_URL_UPDF2B", 1030, "UPDATE_BUTTON_RESCAN", QV_FWMSG_APP_BTN_RESCAN,
          [](PanelDlg& p, MainDlg&, E) { Set(p, kIdMessageArea, Text("UPDATE_LABEL_FIRMWAREINSERTADRIVE")); }}},
        {kPanelMultipleDrives,
         {108, "UPDATE_FIRMWARE_INFO_URL_UPDF2A", 1030, "UPDATE_BUTTON_RESCAN", QV_FWMSG_APP_BTN_RESCAN,
          [](PanelDlg& p, MainDlg&, E) { Set(p, kIdMessageArea, Text("UPDATE_LABEL_FIRMWAREUPDATEONEDRIVE")); }}},
        {kPanelDriveLockedOut,
         {112, "UNLOCK_INFO_URL_UPDF_UNLK2B", 1035, "SETTINGS_BUTTON_ERASEDRIVE", QV_FWMSG_APP_BTN_ERASE,
          [](PanelDlg& p, MainDlg&, E e) {
              Set(p, kIdNotification, Fill("UNLOCK_NOTIFICATION_TOOMANYATTEMPTS", e.fields.ProductName));
              Set(p, 1100,
                  Text(e.fields.HasExternalPower ? "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_DESKHOLD"
                                                 : "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_TRAVELKIN"));
              Set(p, 1102, Text("GENERIC_LABEL_WARNING"));
              Set(p, 1105, Text("GENERIC_LABEL_ERASEWARNINGBLURB"));
          }}},
        {kPanelWrongLevel,
         {108, "UPDATE_FIRMWARE_INFO_URL_UPDF2C", 0, nullptr, 0,
          [](PanelDlg& p, MainDlg& dlg, E e) {
              Set(p, kIdMessageArea,
                  Fill("UPDATE_LABEL_FIRMWAREVERSIONCANNOTBEUPDATED", dlg.CurrentFirmwareRevision(),
                       e.fields.ProductName));
          }}},
        {kPanelConfirmDrive,
         {109, "UPDATE_FIRMWARE_INFO_URL_UPDF3", 1031, "UPDATE_BUTTON_UPDATEFIRMWARE", QV_FWMSG_APP_BTN_UPDATE,
          [](PanelDlg& p, MainDlg&, E e) {
              Set(p, kIdNotification, Fill("UPDATE_FIRMWARE_VERSION", e.fields.NewFirmwareVersion));
              Set(p, 1059, QString::fromStdString(e.fields.DriveDescription));
              const bool alert = !e.fields.FirmwareVersionKnown;
              Set(p, kIdMessageArea, alert ? Text("IDS_ALERT_UNKNOWN_FIRMWARE_VERSION") : QString());
              if (QWidget* image = p.Control(kIdWarningImage))
                  image->setVisible(alert);
          }}},
        {kPanelPasswordEntry,
         {111, "UNLOCK_INFO_URL_UPDF_UNLK1", 1033, nullptr, 0,
          [](PanelDlg& p, MainDlg&, E) {
              Set(p, kIdNotification, Text("HOME_LABEL_DRIVEISLOCKED"));
              Set(p, 1100, Text("IDS_ALERT_DRIVEISLOCKED"));
          }}},
        {kPanelUpdateDrive,
         {113, "UPDATE_FIRMWARE_INFO_URL_UPDF5", 0, nullptr, 0,
          [](PanelDlg& p, MainDlg&, E e) {
              Set(p, kIdNotification, Text("UPDATE_LABEL_FIRMWAREUPDATE"));
              Set(p, 1058,
                  Text(e.fields.HasExternalPower ? "UPDATE_LABEL_UPDATINGDRIVE_PWR"
                                                 : "UPDATE_LABEL_UPDATINGDRIVE_NOPWR"));
              Set(p, 1059, QString::fromStdString(e.fields.DriveName));
          }}},
        {kPanelUpdateComplete,
         {114, "UPDATE_FIRMWARE_URL_INFO_UPDF6", 0, nullptr, 0,
          [](PanelDlg& p, MainDlg&, E e) {
              const MainDlgFields& f = e.fields;
              std::string english;
              const std::string text =
                  GetUpdateResultText(static_cast<unsigned>(e.result),
                                      {f.SupportUrl, f.DriveName, f.NewFirmwareVersion, f.HasExternalPower}, english);
              WriteLogIfOpen(english);
              Set(p, kIdMessageArea, QString::fromStdString(text));
              if (QWidget* image = p.Control(kIdWarningImage))
                  image->setVisible(static_cast<unsigned>(e.result) != kResultUpdateSucceeded);
          }}},
    };
    return specs;
}

} // namespace

bool IsPanelNumber(int panelNumber)
{
    return Specs().count(panelNumber) != 0;
}

std::unique_ptr<PanelDlg> MakePanel(MainDlg& dlg, int panelNumber)
{
    const auto found = Specs().find(panelNumber);
    if (found == Specs().end())
        return nullptr;
    return std::make_unique<SimplePanel>(dlg, panelNumber, found->second);
}
