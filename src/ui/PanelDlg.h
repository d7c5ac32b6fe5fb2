// What every content panel has: a child of the main dialog covering its
// client area, built from its template the first time it is shown, with the
// common controls (Notification, Help, group frame, Message Area, Warning
// Image, Exit, the action button) and a Help button that opens the panel's
// page in the help window.
#pragma once

#include "session/Session.h"
#include "ui/DialogTemplates.h"

#include <QWidget>

#include <functional>
#include <map>

class MainDlg;
class QPushButton;
class TransparentStatic;

// The grey of the panels' texts.
inline const QColor kPanelGrey(77, 77, 77);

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
    template <class T> [[nodiscard]] T* ControlAs(int id) const { return qobject_cast<T*>(Control(id)); }

    // Progress of the firmware transfer while the panel shows.
    virtual void OnProgress(const SessionEvent&) {}
    // A step that reports nothing began (longestMs > 0) or ended.
    virtual void OnWaiting(const SessionEvent&) {}
    // Enter: the panel's default action; Esc and close go to the main dialog.
    virtual void OnEnter() {}
    // False while leaving would harm the drive (the firmware or the erase
    // under way): Exit, Esc and the window's close are ignored then.
    [[nodiscard]] virtual bool AllowsExit() const { return true; }

protected:
    virtual void OnInitDialog();
    virtual void OnShowPanel(bool shown, const SessionEvent& event);
    void SetLabelText(int id, const QString& text);
    // A label's font by its style name, and its colour.
    void SetLabelStyle(int id, const char* fontStyle, const QColor& colour);
    // Template dialog units to pixels of this dialog.
    [[nodiscard]] QRect DluRectToPixels(const DluRect& r) const;
    // The action button: its caption, and what a click does.
    QPushButton* SetUpButton(int id, const QString& caption, std::function<void()> onClick);
    MainDlg& Dlg() { return m_dlg; }
    [[nodiscard]] const MainDlg& Dlg() const { return m_dlg; }

private:
    void BuildControls();

    MainDlg& m_dlg;
    int m_templateId;
    const char* m_helpId;
    bool m_created = false;
    int m_initCount = 0;
    std::map<int, QWidget*> m_controls;
};
