// The wizard's content panels. Each is built from its template the first
// time it is shown, sets its texts in the user's language, and answers its
// buttons and the Enter key by posting to the controller through the main
// dialog. Each carries its class name as its object name, so tests find the
// panels by name.
#pragma once

#include "ui/PanelDlg.h"

#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

class MainDlg;
class QFont;
class QProgressBar;

// The control the update panel writes the transfer's share and time left,
// or the "still working" line of a quiet step, into (the window's own
// addition to template 113).
inline constexpr int kIdTransferLine = 1118;

// The panel for a number; null for a number without a panel (0, 8, 12, 13
// and anything above 15).
[[nodiscard]] std::unique_ptr<PanelDlg> MakePanel(MainDlg& dlg, int panelNumber);
// The panel numbers that have a panel.
[[nodiscard]] bool IsPanelNumber(int panelNumber);

// The text broken into lines no wider than width in that font (a word
// longer than that keeps a line of its own).
[[nodiscard]] QString WrapToWidth(const QString& text, const QFont& font, int width);

// One step of the sweep of a bar that shows that something happens, not how
// far it is: 2 to 100 in steps of 2, then again.
void Sweep(QProgressBar& bar);

class WelcomePanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit WelcomePanel(MainDlg& dlg);
    void OnEnter() override; // Continue

protected:
    void OnInitDialog() override;
    void OnShowPanel(bool shown, const SessionEvent& event) override;
};

class EulaPanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit EulaPanel(MainDlg& dlg);
    void OnEnter() override; // Accept

protected:
    void OnInitDialog() override;
};

// Activity while the drives are looked for and the tables fetched.
class ScanDrivesPanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit ScanDrivesPanel(MainDlg& dlg);
    void OnTimer(int timerId);
    [[nodiscard]] bool TimerRunning() const { return m_timer.isActive(); }

protected:
    void OnInitDialog() override;
    void OnShowPanel(bool shown, const SessionEvent& event) override;

private:
    QTimer m_timer;
    bool m_running = false;
};

// Template 108: a warning, a text, Exit and (for the panels that can look
// again) Rescan. Not-admin, no drive, several drives, wrong level.
class NoticePanel : public PanelDlg {
    Q_OBJECT
public:
    enum class Enter { Exit, Rescan };
    // textId: the text set at initialisation; null for a panel that sets it
    // when shown.
    NoticePanel(MainDlg& dlg, const char* name, const char* helpId, const char* textId, Enter enter);
    void OnEnter() override;

protected:
    void OnInitDialog() override;

private:
    const char* m_textId;
    Enter m_enter;
};

class WrongLevelPanel final : public NoticePanel {
    Q_OBJECT
public:
    explicit WrongLevelPanel(MainDlg& dlg);

protected:
    void OnShowPanel(bool shown, const SessionEvent& event) override;
};

class ComfirmDrivePanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit ComfirmDrivePanel(MainDlg& dlg);
    void OnEnter() override; // Update

protected:
    void OnInitDialog() override;
    void OnShowPanel(bool shown, const SessionEvent& event) override;
};

// While the firmware is written: the share written on a bar and the time
// left once the pace is known; an activity sweep while the module reports
// no share, with a live "still working" line through a quiet step. Exit is
// greyed and Esc and Enter do nothing.
class UpdateDrivePanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit UpdateDrivePanel(MainDlg& dlg);
    void OnProgress(const SessionEvent& event) override;
    void OnWaiting(const SessionEvent& event) override;
    [[nodiscard]] bool AllowsExit() const override { return false; }
    void OnTimer(int timerId);
    [[nodiscard]] bool Sweeping() const { return m_sweep.isActive(); }

protected:
    void OnInitDialog() override;
    void OnShowPanel(bool shown, const SessionEvent& event) override;

private:
    void ShowStillWorking();

    QTimer m_sweep;
    QTimer m_waitClock;
    std::chrono::steady_clock::time_point m_waitStart{};
    uint32_t m_waitLongestMs = 0;
};

class UpdateCompletePanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit UpdateCompletePanel(MainDlg& dlg);
    void OnEnter() override; // Exit

protected:
    void OnShowPanel(bool shown, const SessionEvent& event) override;
};

// The selected drive is locked: its owner unlocks it with the drive's own
// software, and Continue looks again. No password is asked for or sent.
class PasswordEntryPanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit PasswordEntryPanel(MainDlg& dlg);
    void OnEnter() override { (void)OnButtonUnlock(); }
    Session::UnlockCheck OnButtonUnlock();

protected:
    void OnInitDialog() override;
    void OnShowPanel(bool shown, const SessionEvent& event) override;
};

// The drive refuses further password attempts: it can be erased once the
// user ticks the confirmation; then a countdown and activity until the
// controller has erased it. Enter and Esc are Exit, and nothing while the
// erase runs.
class DriveLockedOutPanel final : public PanelDlg {
    Q_OBJECT
public:
    explicit DriveLockedOutPanel(MainDlg& dlg);
    void OnEnter() override;
    [[nodiscard]] bool AllowsExit() const override;
    void OnButtonErase();
    // 1: the countdown (each second); 2: the sweep (each half second).
    void OnTimer(int timerId);
    [[nodiscard]] bool TimersRunning() const { return m_countdownTimer.isActive() || m_sweepTimer.isActive(); }

protected:
    void OnInitDialog() override;
    void OnShowPanel(bool shown, const SessionEvent& event) override;

private:
    std::string m_countdownTemplate;
    int m_counter = 59;
    bool m_erasing = false;
    QTimer m_countdownTimer;
    QTimer m_sweepTimer;
};
