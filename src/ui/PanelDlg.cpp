/*
 * Builds a panel's child widgets from its dialog template the first time the panel is shown, keeps
 * them in a map by template id, and gives subclasses helpers to find, label and wire them.
 * ShowPanel creates the controls once, calls the OnShowPanel hook, then shows, raises, repaints
 * and focuses the panel; HidePanel hides it and then calls the same hook with an empty event. The
 * Help and Exit buttons are wired here to the main dialog; other buttons get their caption and
 * handler through SetUpButton, which finds nothing until BuildControls has run.
 */
#include "ui/PanelDlg.h"

#include "strings/LocaleMgrTmx.h"
#include "ui/Controls.h"
#include "ui/InfoDlg.h"
#include "ui/MainDlg.h"
#include "ui/UiFonts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

PanelDlg::PanelDlg(MainDlg& dlg, int templateId, const char* helpId)
    : QWidget(&dlg), m_dlg(dlg), m_templateId(templateId), m_helpId(helpId)
{
    // The panel takes the keyboard focus when shown, so Enter reaches the
    // panel's own action through the main dialog.
    setFocusPolicy(Qt::StrongFocus);
    // Panels start hidden; only ShowPanel makes one visible.
    hide();
}

QWidget* PanelDlg::Control(int id) const
{
    const auto found = m_controls.find(id);
    // Null for an id the template lacks, or for any id before BuildControls, so ControlAs is null
    // then too.
    return found != m_controls.end() ? found->second : nullptr;
}

void PanelDlg::BuildControls()
{
    const DialogTemplate& t = FindDialogTemplate(m_templateId);
    const DialogBaseUnits base = m_dlg.BaseUnits();
    const PixelRect size = DluToPixels({0, 0, t.width, t.height}, base);
    // The panel covers the template's size converted with the main dialog's base units, placed at
    // the main dialog's origin.
    setGeometry(0, 0, size.width, size.height);
    for (const TemplateControl& c : t.controls) {
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::Label:
        case ControlKind::CenteredLabel:
            // The divider id among the labels becomes a line control rather than a text label.
            if (c.id == kIdDivider) {
                auto* divider = new DividerStatic(this);
                divider->SetDividerStyle(3);
                widget = divider;
            } else {
                // The third argument is 1 for centred labels and 0 otherwise.
                auto* label = new TransparentStatic(this, c.id, c.kind == ControlKind::CenteredLabel ? 1 : 0);
                label->setFont(UiFont(c.id == kIdNotification ? "Notification" : "Body"));
                label->SetTextColor(kPanelGrey);
                if (c.id == kIdNotification)
                    label->SetVerticalAlignment(1);
                widget = label;
            }
            break;
        case ControlKind::Button: {
            auto* button = new QPushButton(this);
            if (c.id == kIdHelp) {
                button->setIcon(QIcon(kHelpImage));
                button->setIconSize(QSize(24, 24));
                button->setFlat(true);
                button->setToolTip(QStringLiteral("Help"));
                // The help page's address is the localised string for this panel's help id, looked
                // up at click time.
                connect(button, &QPushButton::clicked, this,
                        [this] { m_dlg.ShowHelpPage(LocaleMgrTmx::GetString(m_helpId)); });
            } else {
                button->setFont(UiFont("PrimaryButton"));
            }
            // Enter is the panel's action, not the focused button's.
            button->setAutoDefault(false);
            // Exit posts the exit for any panel; a panel that must not be left disables this
            // button, as UpdateDrivePanel does in its OnInitDialog.
            if (c.id == kIdExit) {
                button->setText(QString::fromStdString(LocaleMgrTmx::GetString("GENERIC_BUTTON_EXIT")));
                connect(button, &QPushButton::clicked, this, [this] { m_dlg.PostExitToController(); });
            }
            widget = button;
            break;
        }
        case ControlKind::GroupBox:
            widget = new QGroupBox(this);
            break;
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(this);
            box->setFont(UiFont("SmallText"));
            widget = box;
            break;
        }
        case ControlKind::ProgressBar:
            widget = new QProgressBar(this);
            // The bars also serve as activity sweeps, so no percentage text is drawn.
            static_cast<QProgressBar*>(widget)->setTextVisible(false);
            break;
        case ControlKind::Picture:
            widget = new ImageStatic(this);
            break;
        case ControlKind::Icon:
            widget = new ImageStatic(this);
            break;
        case ControlKind::EditField:
            widget = new QLineEdit(this);
            break;
        case ControlKind::PageView:
            widget = new HelpBrowser(this, LocaleMgrTmx::Exists() ? LocaleMgrTmx::Instance().GetLocaleDirectory()
                                                                  : std::string());
            break;
        }
        const PixelRect r = DluToPixels(c.rect, base);
        widget->setGeometry(r.x, r.y, r.width, r.height);
        // With a duplicate id in the template, the later widget replaces the earlier in the map;
        // the earlier stays a child of the panel but Control no longer reaches it.
        m_controls[c.id] = widget;
    }
    // The frame lies under everything else.
    if (QWidget* frame = Control(kIdGroupFrame))
        frame->lower();
    // The corner is saved before loading and restored after, so the image keeps its template
    // position whatever the load does to its geometry.
    if (auto* image = ControlAs<ImageStatic>(kIdWarningImage)) {
        const QPoint corner = image->pos();
        image->LoadWarningImage();
        image->move(corner);
    }
}

void PanelDlg::OnInitDialog()
{
    // Subclasses call this first, then set their texts and buttons on the built controls.
    BuildControls();
}

void PanelDlg::ShowPanel(const SessionEvent& event)
{
    // m_created guards creation, so m_initCount stays at 1 however often the panel is shown.
    if (!m_created) {
        m_created = true;
        ++m_initCount;
        OnInitDialog();
    }
    // The hook runs before show, so the first paint already carries this event's texts; repaint
    // draws at once rather than waiting for the event loop.
    OnShowPanel(true, event);
    show();
    raise();
    repaint();
    setFocus();
}

void PanelDlg::HidePanel()
{
    hide();
    // The hook runs after hiding with a default event; subclasses stop their timers here.
    OnShowPanel(false, SessionEvent{});
}

void PanelDlg::OnShowPanel(bool, const SessionEvent&) {}

void PanelDlg::SetLabelStyle(int id, const char* fontStyle, const QColor& colour)
{
    // Does nothing when the id is missing or its control is not a TransparentStatic.
    if (auto* label = ControlAs<TransparentStatic>(id)) {
        label->setFont(UiFont(fontStyle));
        label->SetTextColor(colour);
    }
}

QRect PanelDlg::DluRectToPixels(const DluRect& r) const
{
    const PixelRect p = DluToPixels(r, m_dlg.BaseUnits());
    return {p.x, p.y, p.width, p.height};
}

QPushButton* PanelDlg::SetUpButton(int id, const QString& caption, std::function<void()> onClick)
{
    auto* button = ControlAs<QPushButton>(id);
    if (button == nullptr)
        return nullptr;
    button->setText(caption);
    // Each call adds another connection, so setting up the same button twice runs both handlers on
    // a click.
    connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] { onClick(); });
    return button;
}

void PanelDlg::SetLabelText(int id, const QString& text)
{
    if (auto* label = ControlAs<TransparentStatic>(id))
        label->SetText(text);
}
