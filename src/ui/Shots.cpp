// qv-ui-shots: pictures of every panel of the wizard (and of the help
// window and the about box) in the culture of the environment (LANGUAGE,
// LC_ALL, ...), for the documentation and for checking that each
// language's texts fit their places. No drive and no controller: each panel
// is shown with the fields a run would give it.
//
//   qv-ui-shots <folder> [<locale root>]
//
// Writes <folder>/<name>.png and lists on standard error every text that
// needs more room than its control has. Exit status 1 when one does.
#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/TextFormat.h"
#include "platform/SystemPaths.h"
#include "session/Session.h"
#include "strings/FontMgr.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/TextPlaceholders.h"
#include "strings/UiCulture.h"
#include "ui/Controls.h"
#include "ui/DialogTemplates.h"
#include "ui/InfoDlg.h"
#include "ui/MainDlg.h"
#include "ui/Panels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Answers the panels' questions as a drive at level 1.010 would; runs nothing.
class PictureSession final : public Session {
public:
    void SetEventNotify(std::function<void()>) override {}
    void Start() override {}
    // Every event this session gives is Stopped, so a panel waiting for the controller never
    // receives a real result from it.
    SessionEvent Next() override { return *TryNext(); }
    std::optional<SessionEvent> TryNext() override
    {
        SessionEvent stopped;
        stopped.kind = SessionEvent::Kind::Stopped;
        return stopped;
    }
    // Posts always report success, so buttons that message the controller behave as in a run
    // without anything being sent.
    bool PostToController(int) override { return true; }
    bool PostExitToController() override { return true; }
    UnlockCheck CheckUnlock() override { return UnlockCheck::StillLocked; }
    std::string CurrentFirmwareRevision() override { return "1.010"; }
    int Join() override { return 0; }
};

MainDlgFields Fields()
{
    // Each panel shown starts from a fresh copy of these values, so an edit made for one picture
    // does not carry into the next.
    MainDlgFields f;
    f.AppVersionText = "1.0.0.0";
    f.NewFirmwareVersion = "1.020";
    // The scan text is looked up at call time, so Fields() works only after the locale manager
    // instance has been created in main.
    f.ScanStatusText = LocaleMgrTmx::GetString("UPDATE_LABEL_FIRMWARESCAN");
    f.DriveDescription = "QV Travelkin (/media/sim/TRAVELKIN, /media/sim/TK BACKUP)  SN: ABC123  v1.019";
    f.DriveName = "QV Travelkin (/media/sim/TRAVELKIN, /media/sim/TK BACKUP)  SN: ABC123  v1.019";
    f.SupportUrl = "http://www.quillvane.com/support/downloads";
    f.ProductName = "QV Travelkin";
    f.HasExternalPower = false;
    return f;
}

// Texts that need more room than their control gives them.
int ReportOverflow(const QWidget& root, const QString& shot)
{
    int overflows = 0;
    for (const auto* label : root.findChildren<TransparentStatic*>()) {
        // Hidden labels and empty texts are skipped, so controls of panels not on screen do not
        // count as overflowing.
        if (!label->isVisible() || label->Text().isEmpty())
            continue;
        // The height of 100000 leaves the height practically unbounded, so the rect shows how tall
        // the text wraps at the label's width. Either dimension of the rect exceeding the label is
        // counted.
        const QRect needed = label->GetTextRect(QRect(0, 0, label->width(), 100000));
        if (needed.height() > label->height() || needed.width() > label->width()) {
            std::fprintf(stderr, "%s: text of %d needs %dx%d px, has %dx%d: %s\n", qPrintable(shot), label->Id(),
                         needed.width(), needed.height(), label->width(), label->height(),
                         qPrintable(label->Text().left(60)));
            ++overflows;
        }
    }
    for (const auto* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        const QFontMetrics metrics(button->font());
        int width = 0;
        // A multi-line caption is as wide as its widest line.
        for (const QString& line : button->text().split('\n'))
            width = std::max(width, metrics.horizontalAdvance(line));
        // The room is the control's width less a fixed margin: a 150-pixel check box leaves 130,
        // and a 150-pixel button leaves 142.
        const int room = qobject_cast<const QCheckBox*>(button) != nullptr ? button->width() - 20 : button->width() - 8;
        if (width > room) {
            std::fprintf(stderr, "%s: caption needs %d px, has %d: %s\n", qPrintable(shot), width, room,
                         qPrintable(button->text()));
            ++overflows;
        }
    }
    return overflows;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The usage error exits with 2, which keeps it apart from the 1 that reports overflowing
    // texts.
    if (argc < 2) {
        std::fputs("usage: qv-ui-shots <folder> [<locale root>]\n", stderr);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);
    // Without a second argument, the translations come from Ref/Locale under the program's own
    // directory.
    const fs::path root = argc > 2 ? fs::path(argv[2]) : platform::ModuleDirectory() / "Ref" / "Locale";
    LocaleMgrTmx::CreateInstance(root, UiCulture::FromEnvironment());
    // The font manager takes its culture key from the locale manager, so this order must be kept.
    FontMgr::CreateInstance(LocaleMgrTmx::Instance().GetCultureKey());

    PictureSession session;
    MainDlg dlg(session);
    dlg.setWindowTitle(QString::fromStdString(LocaleMgrTmx::GetString("UPDATE_LABEL_FIRMWARE")));
    // The dialog is shown first so that its widgets have sizes and count as visible, which
    // ReportOverflow relies on.
    dlg.show();
    int overflows = 0;
    auto save = [&](QWidget& widget, const char* name) {
        // Pending events are processed before grabbing, so that layout and painting from the last
        // change appear in the picture.
        QApplication::processEvents();
        widget.grab().save(QString::fromStdString((out / (std::string(name) + ".png")).string()));
        overflows += ReportOverflow(widget, QString::fromLatin1(name));
    };
    // Sends the dialog a panel event carrying fresh fields, optionally edited, and returns that
    // panel for the calls only it offers.
    auto show = [&](int panel, int result, const std::function<void(MainDlgFields&)>& edit = {}) {
        SessionEvent event;
        event.panel = panel;
        event.result = result;
        event.fields = Fields();
        if (edit)
            edit(event.fields);
        dlg.OnMsgToAppGui(event);
        return dlg.Panel(panel);
    };

    show(kPanelWelcome, 0);
    save(dlg, "welcome");
    show(kPanelEula, 0);
    save(dlg, "licence");
    auto* scan = static_cast<ScanDrivesPanel*>(show(kPanelScanDrives, 0));
    // Calls the scan panel's timer handler with 2 twenty times, so its timer-driven display has
    // moved on before the picture is taken.
    for (int i = 0; i < 20; ++i)
        scan->OnTimer(2);
    save(dlg, "scan");
    show(kPanelNoDrive, 0);
    save(dlg, "no-drive");
    show(kPanelMultipleDrives, 0);
    save(dlg, "several-drives");
    show(kPanelNotAdmin, 0);
    save(dlg, "not-admin");
    show(kPanelWrongLevel, 0);
    save(dlg, "wrong-level");
    show(kPanelConfirmDrive, 0);
    save(dlg, "confirm");
    show(kPanelConfirmDrive, 0, [](MainDlgFields& f) { f.FirmwareVersionKnown = false; });
    save(dlg, "confirm-unchecked-offer");
    show(kPanelConfirmDrive, 0, [](MainDlgFields& f) {
        f.NewFirmwareVersion = "1.019";
        f.DriveDescription += "\n\n" + ReplacePlaceholder(LocaleMgrTmx::GetString("UPDATE_FIRMWARE_UP_TO_DATE"),
                                                          kPlaceholder1, "QV Travelkin");
    });
    save(dlg, "confirm-up-to-date");
    show(kPanelUpdateDrive, 0);
    SessionEvent progress;
    progress.kind = SessionEvent::Kind::Progress;
    // 420 of 1000 is 42 percent done, with 11500 ms, or 11.5 seconds, left.
    progress.done = 420;
    progress.total = 1000;
    progress.remainingMs = 11500;
    dlg.OnMsgToAppGui(progress);
    save(dlg, "update");
    // Everything written; the drive restarts and reports nothing meanwhile.
    auto* update = static_cast<UpdateDrivePanel*>(dlg.Panel(kPanelUpdateDrive));
    // Setting done equal to total reports that everything has been written, before the timer ticks
    // and the Waiting event arrive.
    progress.done = progress.total;
    dlg.OnMsgToAppGui(progress);
    for (int i = 0; i < 20; ++i)
        update->OnTimer(2);
    SessionEvent wait;
    wait.kind = SessionEvent::Kind::Waiting;
    wait.longestMs = 30000;
    // A wait that began 4 seconds ago and may last at most 30000 ms, so the picture shows a wait
    // already under way.
    wait.at = std::chrono::steady_clock::now() - std::chrono::seconds(4);
    dlg.OnMsgToAppGui(wait);
    save(dlg, "update-still-working");
    show(kPanelUpdateComplete, static_cast<int>(kResultUpdateSucceeded), [](MainDlgFields& f) {
        f.DriveName = "QV Travelkin (/media/sim/TRAVELKIN, /media/sim/TK BACKUP)  SN: ABC123  v1.020";
    });
    save(dlg, "done-updated");
    show(kPanelUpdateComplete, static_cast<int>(kResultUpdateFailed));
    save(dlg, "done-failed");
    show(kPanelUpdateComplete, static_cast<int>(kResultFirmwareUpToDate),
         [](MainDlgFields& f) { f.DriveName = "QV Travelkin"; });
    save(dlg, "done-up-to-date");
    // Every closing text fits, not only the three pictured.
    for (int result = 0; result <= 25; ++result)
        for (const bool external : {false, true}) {
            show(kPanelUpdateComplete, result, [&](MainDlgFields& f) { f.HasExternalPower = external; });
            QApplication::processEvents();
            overflows += ReportOverflow(dlg, QStringLiteral("done-%1").arg(result));
        }
    show(kPanelPasswordEntry, 0);
    save(dlg, "locked");
    auto* lockedOut = static_cast<DriveLockedOutPanel*>(show(kPanelDriveLockedOut, 0));
    // The check box with id 1113 is ticked, so the locked-out picture shows it checked.
    lockedOut->ControlAs<QCheckBox>(1113)->setChecked(true);
    save(dlg, "locked-out");
    // The erase press is followed by five timer calls with 1 and one with 2, so the panel has
    // reached its erasing state before the picture.
    lockedOut->OnButtonErase();
    for (int i = 0; i < 5; ++i)
        lockedOut->OnTimer(1);
    lockedOut->OnTimer(2);
    save(dlg, "locked-out-erasing");

    show(kPanelWelcome, 0);
    dlg.ShowHelpPage(LocaleMgrTmx::GetString("UPDATE_FIRMWARE_INFO_URL_UPDF1"));
    save(dlg.HelpWindow(), "help");
    dlg.HelpWindow().hide();
    // The about box is parented to the main dialog and grabbed on its own.
    AboutBoxDlg about(&dlg);
    about.show();
    save(about, "about");
    about.hide();

    // The managers are deleted in the reverse order of their creation.
    FontMgr::DeleteInstance();
    LocaleMgrTmx::DeleteInstance();
    return overflows == 0 ? 0 : 1;
}
