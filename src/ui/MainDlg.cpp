/*
 * Runs the program's window: it sizes itself from its template, starts the session, and takes the
 * session's events on the GUI thread. The session's notifier only queues a DrainEvents call, which
 * takes each waiting event and passes it to OnMsgToAppGui. Panel events create a panel on first
 * use and keep it in m_panels for reuse; Progress and Waiting events go to the current panel;
 * Stopped closes the dialog. Every way of leaving (close box, Esc, the panels' Exit) goes through
 * RequestExit, which lets the current panel veto, asks the controller to exit, and closes only
 * once the machine has stopped.
 */
#include "ui/MainDlg.h"

#include "controller/PanelNumbers.h"
#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "strings/LocaleMgrTmx.h"
#include "ui/Controls.h"
#include "ui/DialogTemplates.h"
#include "ui/InfoDlg.h"
#include "ui/PanelDlg.h"
#include "ui/Panels.h"
#include "ui/UiFonts.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMetaObject>

MainDlg::MainDlg(Session& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_session(session)
{
    InitUiResources();
    setFont(DialogFont());
    // Kept so panels can lay out their own template controls through BaseUnits().
    m_baseUnits = DialogBaseUnitsOf(font());
    const DialogTemplate& t = FindDialogTemplate(kTemplateMainDlg);
    setFixedSize(DluToPixelsX(t.width, m_baseUnits), DluToPixelsY(t.height, m_baseUnits));
    setWindowIcon(QIcon(kProgramIcon));
    // The help window exists, hidden, from the start.
    m_info = new InfoDlg(this);
}

MainDlg::~MainDlg()
{
    // No more wake-ups for a window that is going.
    m_session.SetEventNotify({});
}

void MainDlg::Start()
{
    setWindowTitle(QString::fromStdString(LocaleMgrTmx::GetString("UPDATE_LABEL_FIRMWARE")));
    // The session wakes this thread; the events are taken here.
    m_session.SetEventNotify([this] { QMetaObject::invokeMethod(this, &MainDlg::DrainEvents, Qt::QueuedConnection); });
    m_session.Start();
}

void MainDlg::DrainEvents()
{
    while (std::optional<SessionEvent> event = m_session.TryNext()) {
        OnMsgToAppGui(*event);
        // Events after Stopped are left in the session untaken.
        if (event->kind == SessionEvent::Kind::Stopped)
            break;
    }
}

void MainDlg::OnMsgToAppGui(const SessionEvent& event)
{
    // An exception from any handler is logged and swallowed, so later events are still handled.
    // EventHandled is emitted either way.
    try {
        switch (event.kind) {
        case SessionEvent::Kind::Panel:
            ChangePanel(event);
            break;
        case SessionEvent::Kind::Progress:
            if (PanelDlg* panel = Panel(m_currentPanel))
                panel->OnProgress(event);
            break;
        case SessionEvent::Kind::Waiting:
            if (PanelDlg* panel = Panel(m_currentPanel))
                panel->OnWaiting(event);
            break;
        case SessionEvent::Kind::Stopped:
            // Only the first Stopped event closes the dialog, with Accepted.
            if (!m_stopped) {
                m_stopped = true;
                done(QDialog::Accepted);
            }
            break;
        }
    } catch (const ProgramException&) {
        WriteLogIfOpen(
            FormatText("*** SW_ERROR *** %s unknown exception msg:%s", "MainDlg::OnMsgToAppGui -", "DlgChangePanel"));
    } catch (...) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s unknown exception", "MainDlg::OnMsgToAppGui -"));
    }
    emit EventHandled();
}

void MainDlg::ChangePanel(const SessionEvent& event)
{
    // The old panel is hidden before the new one is looked up. If creation throws, the old panel
    // stays hidden and m_currentPanel still names it.
    m_resultCode = event.result;
    if (PanelDlg* current = Panel(m_currentPanel))
        current->HidePanel();
    auto found = m_panels.find(event.panel);
    if (found == m_panels.end()) {
        std::unique_ptr<PanelDlg> made = MakePanel(*this, event.panel);
        if (!made)
            ThrowAssertion("MainDlg", __LINE__);
        found = m_panels.emplace(event.panel, std::move(made)).first;
    }
    found->second->ShowPanel(event);
    m_currentPanel = event.panel;
}

PanelDlg* MainDlg::Panel(int number) const
{
    const auto found = m_panels.find(number);
    return found != m_panels.end() ? found->second.get() : nullptr;
}

// The session's return value is ignored.
void MainDlg::PostToController(int msgId)
{
    (void)m_session.PostToController(msgId);
}

void MainDlg::PostExitToController()
{
    RequestExit();
}

void MainDlg::RequestExit()
{
    // Once the machine has stopped, Exit closes the window at once; nothing is posted.
    if (m_stopped) {
        done(QDialog::Accepted);
        return;
    }
    // Leaving while the firmware is written could leave the drive without
    // any; leaving mid-erase would leave it half erased.
    if (const PanelDlg* panel = Panel(m_currentPanel); panel != nullptr && !panel->AllowsExit())
        return;
    (void)m_session.PostExitToController();
}

void MainDlg::closeEvent(QCloseEvent* event)
{
    if (m_stopped) {
        event->accept();
        return;
    }
    // The window closes when the controller has stopped, never before: its
    // thread still uses what the window holds.
    event->ignore();
    RequestExit();
}

void MainDlg::reject()
{
    // Esc is Exit too.
    if (m_stopped)
        QDialog::reject();
    else
        RequestExit();
}

void MainDlg::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter go to the current panel's OnEnter and never reach QDialog, so they do not
    // press a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (PanelDlg* panel = Panel(m_currentPanel))
            panel->OnEnter();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::string MainDlg::LocalePage(const std::string& fileName) const
{
    // Without a locale manager the folder is empty and the result is a root-level path such as
    // "/help.html"; the help view's empty root then refuses it.
    const std::string folder = LocaleMgrTmx::Exists() ? LocaleMgrTmx::Instance().GetLocaleDirectory() : std::string();
    return folder + "/" + fileName;
}

void MainDlg::ShowHelpPage(const std::string& fileName)
{
    m_info->ShowPage(LocalePage(fileName), this);
}
