// The program's one top-level window: a dialog of 416 x 146 dialog units
// that shows one content panel at a time. It holds the session (the
// controller on its thread) and turns the session's events into panel
// changes; the panels' buttons go back through it to the controller. It
// closes when the controller's machine has stopped; the user's close (the
// title bar, Esc) is Exit, and is ignored while the firmware is written.
#pragma once

#include "session/Session.h"
#include "ui/DialogUnits.h"

#include <QDialog>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

class InfoDlg;
class PanelDlg;

class MainDlg : public QDialog {
    Q_OBJECT
public:
    // The session must outlive the dialog; Start starts it.
    explicit MainDlg(Session& session, QWidget* parent = nullptr);
    ~MainDlg() override;

    // OnInitDialog: the title, then the session's controller and its thread.
    void Start();

    // The handler of the controller's messages to the window.
    void OnMsgToAppGui(const SessionEvent& event);

    void PostToController(int msgId);
    void PostExitToController();
    [[nodiscard]] Session::UnlockCheck CheckUnlock() { return m_session.CheckUnlock(); }
    [[nodiscard]] std::string CurrentFirmwareRevision() { return m_session.CurrentFirmwareRevision(); }

    // The page of the culture's folder in the help window, placed by this dialog.
    void ShowHelpPage(const std::string& fileName);
    // The culture's page of that name.
    [[nodiscard]] std::string LocalePage(const std::string& fileName) const;

    [[nodiscard]] DialogBaseUnits BaseUnits() const { return m_baseUnits; }
    [[nodiscard]] int CurrentPanel() const { return m_currentPanel; }
    [[nodiscard]] int ResultCode() const { return m_resultCode; }
    [[nodiscard]] bool MachineStopped() const { return m_stopped; }
    // The panel for a number, once it has been created; null otherwise.
    [[nodiscard]] PanelDlg* Panel(int number) const;
    [[nodiscard]] InfoDlg& HelpWindow() { return *m_info; }

signals:
    // After each event has been handled (tests wait on it).
    void EventHandled();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void DrainEvents();
    void ChangePanel(const SessionEvent& event);
    // Exit, unless the firmware is being written; the window closes when
    // the machine has stopped.
    void RequestExit();

    Session& m_session;
    DialogBaseUnits m_baseUnits;
    std::map<int, std::unique_ptr<PanelDlg>> m_panels;
    InfoDlg* m_info = nullptr;
    int m_currentPanel = 0;
    int m_resultCode = 0;
    bool m_stopped = false;
};
