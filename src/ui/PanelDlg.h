// What every content panel has: a child of the main dialog covering its
// client area, built from its template the first time it is shown, with the
// common controls (Notification, Help, group frame, Message Area, Warning
// Image, Exit, the action button) and a Help button that opens the panel's
// page in the help window.
#pragma once

#include "session/Session.h"
#include "ui/DialogTemplates.h"

#include <QWidget>

#include <map>

class MainDlg;
class TransparentStatic;

class PanelDlg : public QWidget {
    Q_OBJECT
public:
    PanelDlg(MainDlg& dlg, int templateId, const char* helpId);

    // Creates the controls on first use (OnInitDialog runs once), then the
    // show-state handler with the event that shows the panel.
    void ShowPanel(const SessionEvent& event);
    void HidePanel();
    [[nodiscard]] bool Created() const { return m_created; }
    [[nodiscard]] int InitCount() const { return m_initCount; }
    [[nodiscard]] int TemplateId() const { return m_templateId; }

    // The control built for a template id; null before creation or when the
    // template has none.
    [[nodiscard]] QWidget* Control(int id) const;
    template <class T>
    [[nodiscard]] T* ControlAs(int id) const
    {
        return qobject_cast<T*>(Control(id));
    }

    // Progress of the firmware transfer while the panel shows.
    virtual void OnProgress(const SessionEvent&) {}
    // Enter: the panel's default action; Esc and close go to the main dialog.
    virtual void OnEnter() {}

protected:
    virtual void OnInitDialog();
    virtual void OnShowPanel(bool shown, const SessionEvent& event);
    void SetLabelText(int id, const QString& text);
    MainDlg& Dlg() { return m_dlg; }

private:
    void BuildControls();

    MainDlg& m_dlg;
    int m_templateId;
    const char* m_helpId;
    bool m_created = false;
    int m_initCount = 0;
    std::map<int, QWidget*> m_controls;
};
