// The window's half of the test of a window that does not run as root: this
// program is started by the test (root) already as an unprivileged user, and
// holds the main dialog (offscreen) over a remote session whose back end a
// setuid stand-in for pkexec starts as root. It clicks the wizard through
// as a user would and checks what only it can see; it exits 0 when all held,
// otherwise it says what went wrong on standard error.
//
//   qv-remote-window-side update|kill LAUNCHER BACKEND CONFIG
//
// update: a whole update, ending on the closing panel with success.
// kill:   the back end is killed while the confirm panel waits; the window
//         shows the closing panel that says so, and Exit closes it.
#include "UiWait.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "session/RemoteSession.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/UiCulture.h"
#include "ui/Controls.h"
#include "ui/DialogTemplates.h"
#include "ui/MainDlg.h"
#include "ui/PanelDlg.h"

#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ui_tests::ProcessUntil;

int Fail(const std::string& what)
{
    std::fprintf(stderr, "remote window: %s\n", what.c_str());
    return 1;
}

bool HasRootIds()
{
    uid_t r = 0, e = 0, s = 0;
    gid_t gr = 0, ge = 0, gs = 0;
    if (::getresuid(&r, &e, &s) != 0 || ::getresgid(&gr, &ge, &gs) != 0)
        return true;
    return r == 0 || e == 0 || s == 0 || gr == 0 || ge == 0 || gs == 0;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadAll(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// A line of /proc/<pid>/status without its key, tabs as spaces.
std::string StatusField(pid_t pid, const std::string& key)
{
    std::istringstream lines(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            for (char& c : value)
                if (c == '\t')
                    c = ' ';
            const size_t first = value.find_first_not_of(' ');
            return first == std::string::npos ? std::string() : value.substr(first);
        }
    }
    return {};
}

bool Click(MainDlg& dlg, int panel, int button)
{
    if (!ProcessUntil([&] { return dlg.CurrentPanel() == panel; }, std::chrono::seconds(120)))
        return false;
    auto* control = dlg.Panel(panel)->ControlAs<QAbstractButton>(button);
    if (control == nullptr)
        return false;
    control->click();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: qv-remote-window-side update|kill LAUNCHER BACKEND CONFIG");
    const std::string scenario = argv[1];
    // Before anything of the window exists.
    if (HasRootIds())
        return Fail("the window process has user or group id 0: " + StatusField(::getpid(), "Uid"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    LocaleMgrTmx::CreateInstance(QV_LOCALE_DIR, UiCulture::English());

    RemoteSession::Options options;
    options.launcher = argv[2];
    options.backend = argv[3];
    options.configFile = argv[4];
    RemoteSession session(options);
    int failures = 0;
    {
        MainDlg dlg(session);
        dlg.show();
        dlg.Start();
        if (!Click(dlg, kPanelWelcome, 1028) || !Click(dlg, kPanelEula, 1032))
            return Fail("the wizard did not come to its licence page; on panel " + std::to_string(dlg.CurrentPanel()));
        if (!ProcessUntil([&] { return dlg.CurrentPanel() == kPanelConfirmDrive; }, std::chrono::seconds(120)))
            return Fail("the drive was never offered; on panel " + std::to_string(dlg.CurrentPanel()));

        // The drive was found by the back end, which waits now: the stand-in
        // is this window's child, the back end its child, and only the back
        // end is root.
        const std::vector<pid_t> launchers = ChildrenOf(::getpid());
        if (launchers.size() != 1)
            return Fail("the window has " + std::to_string(launchers.size()) + " children, not the launcher alone");
        const std::vector<pid_t> backEnds = ChildrenOf(launchers[0]);
        if (backEnds.size() != 1)
            return Fail("the launcher has " + std::to_string(backEnds.size()) + " children, not the back end alone");
        if (StatusField(backEnds[0], "Name") != "qv-fwupdater" || StatusField(backEnds[0], "Uid") != "0 0 0 0")
            return Fail("the back end is " + StatusField(backEnds[0], "Name") + " with user ids " +
                        StatusField(backEnds[0], "Uid"));

        if (scenario == "kill") {
            ::kill(launchers[0], SIGTERM); // the stand-in kills the back end
            if (!ProcessUntil([&] { return dlg.CurrentPanel() == kPanelUpdateComplete; }))
                return Fail("the killed back end left the window on panel " + std::to_string(dlg.CurrentPanel()));
            if (dlg.ResultCode() != static_cast<int>(kResultBackEndLost)) {
                ++failures;
                Fail("the closing panel shows result " + std::to_string(dlg.ResultCode()));
            }
            auto* message = dlg.Panel(kPanelUpdateComplete)->ControlAs<TransparentStatic>(kIdMessageArea);
            const QString text = message != nullptr ? message->Text() : QString();
            if (!text.contains("stopped unexpectedly")) {
                ++failures;
                Fail("the closing panel says: " + text.toStdString());
            }
        } else {
            if (!Click(dlg, kPanelConfirmDrive, 1031))
                return Fail("no Update button");
            if (!ProcessUntil([&] { return dlg.CurrentPanel() == kPanelUpdateComplete; }, std::chrono::seconds(120)))
                return Fail("the update never ended; on panel " + std::to_string(dlg.CurrentPanel()));
            if (dlg.ResultCode() != static_cast<int>(kResultUpdateSucceeded)) {
                ++failures;
                Fail("the update ended with result " + std::to_string(dlg.ResultCode()));
            }
        }
        if (!Click(dlg, kPanelUpdateComplete, kIdExit) || !ProcessUntil([&] { return dlg.MachineStopped(); }))
            return Fail("Exit on the closing panel did not close the window");
        if (dlg.isVisible()) {
            ++failures;
            Fail("the window is still shown");
        }
    }
    const int status = session.Join();
    if (scenario == "update" && status != 0) {
        ++failures;
        Fail("the back end ended with status " + std::to_string(status));
    }
    if (HasRootIds()) {
        ++failures;
        Fail("the window process gained user or group id 0");
    }
    LocaleMgrTmx::DeleteInstance();
    return failures == 0 ? 0 : 1;
}
