// The panels of a locked drive: the one that waits for the drive to be
// unlocked with its own software, and the one of a drive locked out after too
// many wrong passwords, which offers to erase it.
#include "ui/Panels.h"

#include "framework/MsgRecords.h"
#include "framework/TextFormat.h"
#include "ui/Controls.h"
#include "ui/LocaleText.h"
#include "ui/MainDlg.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

PasswordEntryPanel::PasswordEntryPanel(MainDlg& dlg) : PanelDlg(dlg, 111, "UNLOCK_INFO_URL_UPDF_UNLK1")
{
    setObjectName(QStringLiteral("PasswordEntryPanel"));
}

void PasswordEntryPanel::OnInitDialog()
{
    PanelDlg::OnInitDialog();
    // The updater asks for no password and sends none: the drive is
    // unlocked with its own software, and Continue only looks again.
    for (int unused : {1008, 1060, 1101, 1011, 1012, 1061})
        Control(unused)->hide();
    SetUpButton(1033, Text("GENERIC_BUTTON_CONTINUE"), [this] { OnButtonUnlock(); });
}

void PasswordEntryPanel::OnShowPanel(bool shown, const SessionEvent&)
{
    if (!shown)
        return;
    SetLabelText(kIdNotification, Text("HOME_LABEL_DRIVEISLOCKED"));
    SetLabelText(1100, Text("IDS_ALERT_DRIVEISLOCKED"));
}

Session::UnlockCheck PasswordEntryPanel::OnButtonUnlock()
{
    // Still locked: the panel stays and nothing is sent. The session posts
    // AppDriveUnlocked, or logs a failed query and posts AppUiException.
    return Dlg().CheckUnlock();
}

DriveLockedOutPanel::DriveLockedOutPanel(MainDlg& dlg) : PanelDlg(dlg, 112, "UNLOCK_INFO_URL_UPDF_UNLK2B")
{
    setObjectName(QStringLiteral("DriveLockedOutPanel"));
    m_countdownTimer.setInterval(1000);
    connect(&m_countdownTimer, &QTimer::timeout, this, [this] { OnTimer(1); });
    m_sweepTimer.setInterval(500);
    connect(&m_sweepTimer, &QTimer::timeout, this, [this] { OnTimer(2); });
}

void DriveLockedOutPanel::OnInitDialog()
{
    PanelDlg::OnInitDialog();
    m_countdownTemplate = LocaleMgrTmx::GetString("GENERIC_NOTIFICATION_ERASINGDRIVE");
    m_counter = 59;
    SetLabelText(1115, QString::fromStdString(ReplacePlaceholder(m_countdownTemplate, kPlaceholder1, "0:59")));
    ControlAs<QProgressBar>(1114)->setRange(0, 100);
    SetLabelStyle(1102, "SmallText", QColor(193, 39, 45));
    SetLabelStyle(1105, "SmallText", kPanelGrey);
    SetLabelText(1102, Text("GENERIC_LABEL_WARNING"));
    SetLabelText(1105, Text("GENERIC_LABEL_ERASEWARNINGBLURB"));
    auto* box = ControlAs<QCheckBox>(1113);
    connect(box, &QCheckBox::toggled, this, [this](bool on) { Control(1035)->setVisible(on); });
    SetUpButton(1035, Text("SETTINGS_BUTTON_ERASEDRIVE"), [this] { OnButtonErase(); });

    // The warning's label and text take the height their words need, one
    // under the other, and the check box follows 5 pixels below.
    auto fitHeight = [](QWidget* w, int top) {
        auto* label = static_cast<TransparentStatic*>(w);
        const QRect needed = label->GetTextRect(QRect(0, 0, label->width(), 10000));
        label->setGeometry(label->x(), top, label->width(), needed.height());
    };
    QWidget* warning = Control(1102);
    fitHeight(warning, warning->y());
    QWidget* blurb = Control(1105);
    fitHeight(blurb, warning->geometry().bottom() + 1 + 5);
    // A check box draws its caption on one line: the caption is broken into
    // lines that fit beside the box, and the box is as tall as they are.
    QStyleOptionButton option;
    option.initFrom(box);
    const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box) +
                          box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, box) + 2;
    const QString caption = WrapToWidth(Text("UNLOCK_CHECKBOX_FORMATWARNING"), box->font(), box->width() - indicator);
    box->setText(caption);
    const int lines = static_cast<int>(caption.count(QLatin1Char('\n'))) + 1;
    const int height = std::max(box->height(), lines * QFontMetrics(box->font()).lineSpacing() + 4);
    box->setGeometry(box->x(), blurb->geometry().bottom() + 1 + 5, box->width(), height);
}

void DriveLockedOutPanel::OnShowPanel(bool shown, const SessionEvent& event)
{
    m_countdownTimer.stop();
    m_sweepTimer.stop();
    m_erasing = false;
    if (!shown)
        return;
    const MainDlgFields& f = event.fields;
    SetLabelText(kIdNotification, Fill("UNLOCK_NOTIFICATION_TOOMANYATTEMPTS", f.ProductName));
    SetLabelText(1100, Text(f.HasExternalPower ? "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_DESKHOLD"
                                               : "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_TRAVELKIN"));
    ControlAs<QCheckBox>(1113)->setChecked(false);
    Control(kIdNotification)->show();
    Control(kIdExit)->show();
    for (int hidden : {1035, 1114, 1115})
        Control(hidden)->hide();
}

void DriveLockedOutPanel::OnButtonErase()
{
    // The button shows only while the box is ticked; a click that comes
    // anyway is ignored.
    if (!ControlAs<QCheckBox>(1113)->isChecked() || m_erasing)
        return;
    m_erasing = true;
    for (int hidden : {kIdExit, 1035, kIdNotification})
        Control(hidden)->hide();
    ControlAs<QProgressBar>(1114)->setValue(0);
    Control(1114)->show();
    Control(1115)->show();
    m_countdownTimer.start();
    m_sweepTimer.start();
    // The panel stays until the controller changes it when the erase ends.
    Dlg().PostToController(QV_FWMSG_APP_BTN_ERASE);
}

void DriveLockedOutPanel::OnTimer(int timerId)
{
    if (timerId == 2) {
        Sweep(*ControlAs<QProgressBar>(1114));
        return;
    }
    // "0:59" when the erase starts, still after the first second, then one
    // step a second down to "0:00", where it stays.
    if (m_counter < 0)
        return;
    SetLabelText(1115, QString::fromStdString(
                           ReplacePlaceholder(m_countdownTemplate, kPlaceholder1, FormatText("0:%2.2d", m_counter))));
    --m_counter;
}

void DriveLockedOutPanel::OnEnter()
{
    Dlg().PostExitToController();
}

bool DriveLockedOutPanel::AllowsExit() const
{
    return !m_erasing;
}
