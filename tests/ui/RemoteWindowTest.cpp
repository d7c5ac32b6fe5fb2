// The window over a remote session. In this process: authentication that
// is dismissed shows the Not-admin panel and Exit closes the window. As the
// installed program runs: the window as an unprivileged user (a process
// started with its ids dropped before it began), the back end started as
// root through a setuid stand-in for pkexec, a whole update of the
// simulated drive against the sample server; and the back end killed while
// a panel waits, which the window shows on its closing panel.
#include "UiWait.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "session/RemoteSession.h"
#include "session/SampleInstallation.h"
#include "support/TempDir.h"
#include "ui/DialogTemplates.h"
#include "ui/MainDlg.h"
#include "ui/PanelDlg.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;
using ui_tests::ProcessUntil;

namespace {

TEST(RemoteWindow, DismissedAuthenticationShowsTheNotAdminPanelAndExitCloses)
{
    testing_support::TempDir dir;
    const fs::path launcher = dir / "pkexec";
    WriteFile(launcher, "#!/bin/sh\nexit 126\n");
    ::chmod(launcher.c_str(), 0755);
    RemoteSession::Options options;
    options.launcher = launcher;
    options.backend = "/usr/libexec/qv-fwupdater/qv-fwupdater-backend";
    RemoteSession session(options);
    {
        MainDlg dlg(session);
        dlg.show();
        dlg.Start();
        ASSERT_TRUE(ProcessUntil([&] { return dlg.CurrentPanel() == kPanelNotAdmin; })) << dlg.CurrentPanel();
        dlg.Panel(kPanelNotAdmin)->ControlAs<QPushButton>(kIdExit)->click();
        ASSERT_TRUE(ProcessUntil([&] { return dlg.MachineStopped(); }));
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_NE(dlg.ResultCode(), static_cast<int>(kResultUpdateSucceeded));
    }
    EXPECT_EQ(session.Join(), 126);
}

constexpr uid_t kNobody = 65534;

// Runs a program to its end with the given environment; its exit status
// (-1 when it did not exit), its output in `output`.
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& outputFile,
               std::string& output)
{
    std::vector<char*> argv;
    std::vector<std::string> argsCopy = args;
    for (std::string& a : argsCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    output = ReadFile(outputFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Finds the one file of that name below a folder.
fs::path FindFile(const fs::path& folder, const std::string& name)
{
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.path().filename() == name)
            return entry.path();
    return {};
}

class RemoteWindowAsUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "starting the window as another user and the back end as root needs root";
        // The user passes through the test's folder to the stand-in.
        ::chmod(dir.Path().c_str(), 0755);
        fs::copy(QV_LOCALE_DIR, sample.install / "Ref" / "Locale", fs::copy_options::recursive);
        fs::copy_file(QV_STAND_IN_PKEXEC, launcher);
        ASSERT_EQ(::chown(launcher.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(launcher.c_str(), 04755), 0);
        // The user's own folders, and root's for the back end.
        for (const char* name : {"user", "user/run", "user/data"}) {
            fs::create_directories(dir / name);
            ASSERT_EQ(::chown((dir / name).c_str(), kNobody, kNobody), 0);
            ::chmod((dir / name).c_str(), 0700);
        }
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        fs::create_directories(dir / "data");

        std::string probe;
        if (RunProgram(AsUser({launcher.string(), "--probe"}), {}, dir / "probe.out", probe) != 0 || probe != "0\n")
            GTEST_SKIP() << "a setuid program does not run as root here (nosuid or no_new_privs): " << probe;
        // The window's half and its texts are in the build tree: a folder above
        // it that only its owner may enter (a clone made in a mktemp folder)
        // keeps the user out.
        if (RunProgram(
                AsUser({"/bin/sh", "-c", "test -x \"$0\" && test -x \"$1\"", QV_REMOTE_WINDOW_SIDE, QV_LOCALE_DIR}), {},
                dir / "reach.out", probe) != 0)
            GTEST_SKIP() << "an unprivileged user cannot reach the build tree (a folder above it is private)";
    }

    std::vector<std::string> AsUser(std::vector<std::string> args) const
    {
        std::vector<std::string> all{"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // The window's half, as the user; its exit status and what it said.
    int RunWindow(const std::string& scenario, std::string& output) const
    {
        const std::vector<std::string> env{
            "PATH=/usr/bin:/bin",
            "LANG=C",
            "HOME=" + (dir / "user").string(),
            "XDG_RUNTIME_DIR=" + (dir / "user" / "run").string(),
            "QV_RUNTIME_DIR=" + (dir / "user" / "run").string(),
            "QV_COMMON_APPDATA=" + (dir / "user" / "data").string(),
            "QV_BACKEND_RUNTIME_DIR=" + (dir / "run").string(),
            "QV_BACKEND_COMMON_APPDATA=" + (dir / "data").string(),
        };
        return RunProgram(AsUser({QV_REMOTE_WINDOW_SIDE, scenario, launcher.string(),
                                  (sample.install / "qv-fwupdater").string(), sample.config.string()}),
                          env, dir / "window.out", output);
    }

    testing_support::TempDir dir;
    testing_support::SampleInstallation sample{dir};
    fs::path launcher = dir / "pkexec";
};

TEST_F(RemoteWindowAsUser, TheWindowRunsAsAUserAndTheBackEndAsRootUpdatesTheDrive)
{
    std::string output;
    EXPECT_EQ(RunWindow("update", output), 0) << output;
    // The drive work was the back end's: its log, written as root, tells
    // the update through; the window's own folder holds none of it.
    const fs::path log = FindFile(dir / "data", "Updater.log");
    ASSERT_FALSE(log.empty()) << output;
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_NE(ReadFile(log).find("was successful"), std::string::npos) << ReadFile(log);
    EXPECT_TRUE(FindFile(dir / "user" / "data", "Updater.log").empty());
}

TEST_F(RemoteWindowAsUser, ABackEndKilledMidRunEndsOnTheClosingPanel)
{
    std::string output;
    EXPECT_EQ(RunWindow("kill", output), 0) << output;
    const fs::path log = FindFile(dir / "data", "Updater.log");
    ASSERT_FALSE(log.empty()) << output;
    EXPECT_EQ(ReadFile(log).find("was successful"), std::string::npos);
}

} // namespace
