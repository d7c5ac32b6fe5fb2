// The window's session over a pipe: the real back end started through a
// launcher with pkexec's argument shape runs a whole update and gives the
// same events as the session in the window's own process; launchers and
// back ends that fail (authentication dismissed or refused, a launcher that
// is not there, a back end that dies, one that writes nonsense or a newer
// protocol) end on a panel the window has, waiting for Exit, never in a
// hang; commands and answers go over the pipe as the protocol says.
#include "session/RemoteSession.h"
#include "SampleInstallation.h"
#include "SessionRoad.h"
#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/MsgRecords.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

class RemoteSessionTest : public ::testing::Test {
protected:
    // A launcher script: `body` runs with the back end's path and arguments
    // in "$@".
    fs::path Launcher(const std::string& body)
    {
        const fs::path path = dir / ("launcher-" + std::to_string(++m_launchers));
        WriteFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    RemoteSession::Options Options(const fs::path& launcher, const fs::path& backend = "/no/back-end")
    {
        RemoteSession::Options options;
        options.launcher = launcher;
        options.backend = backend;
        return options;
    }

    // Waits (boundedly: a hang fails the test rather than the suite) for a
    // file the launcher writes.
    static bool Appears(const fs::path& path)
    {
        for (int i = 0; i < 600 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(path);
    }

    testing_support::ScopedLog log;
    testing_support::TempDir dir;

private:
    int m_launchers = 0;
};

TEST_F(RemoteSessionTest, TheRealBackEndRunsAWholeUpdateThroughALauncher)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the updater needs administrator rights (root) to run at all";
    const testing_support::SampleInstallation sample(dir);
    fs::copy(QV_LOCALE_DIR, sample.install / "Ref" / "Locale", fs::copy_options::recursive);
    // pkexec's shape: the launcher gets the back end's absolute path and its
    // arguments; this one keeps the test's own lock and data folders.
    const fs::path launcher =
        Launcher("printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\nexec env QV_RUNTIME_DIR='" +
                 dir.Path().string() + "' QV_COMMON_APPDATA='" + (dir / "data").string() + "' LANG=C \"$@\"");
    RemoteSession::Options options = Options(launcher, sample.install / "qv-fwupdater");
    options.configFile = sample.config;

    session_tests::Road road;
    {
        RemoteSession session(options);
        int notified = 0;
        session.SetEventNotify([&notified] { ++notified; });
        session.Start();
        road.Drive(session);
        EXPECT_EQ(session.Join(), 0);
        EXPECT_EQ(session.Next().kind, SessionEvent::Kind::Stopped);
        EXPECT_GE(notified, static_cast<int>(road.panels.size()));
    }
    EXPECT_EQ(ReadFile(dir / "args"),
              (sample.install / "qv-fwupdater").string() + "\n--json\n--config\n" + sample.config.string() + "\n");

    EXPECT_EQ(road.Shown(), session_tests::kWholeUpdatePanels) << log.Contents();
    ASSERT_FALSE(road.panels.empty());
    EXPECT_EQ(road.panels.back().result, static_cast<int>(kResultUpdateSucceeded)) << log.Contents();
    EXPECT_EQ(road.panels.back().fields.NewFirmwareVersion, "1.020");
    ASSERT_FALSE(road.progress.empty());
    EXPECT_EQ(road.panels.at(road.progressAfterPanel - 1).panel, kPanelUpdateDrive);
    for (size_t i = 1; i < road.progress.size(); ++i)
        EXPECT_GE(road.progress[i].done, road.progress[i - 1].done);
    EXPECT_EQ(road.progress.back().done, road.progress.back().total);
    EXPECT_EQ(road.progress.back().remainingMs, 0);
    ASSERT_EQ(road.waits.size(), 2u);
    EXPECT_EQ(road.waits[0].longestMs, 30000u);
    EXPECT_EQ(road.waits[1].longestMs, 0u);
}

TEST_F(RemoteSessionTest, FailuresEndOnAPanelThatWaitsForExit)
{
    const std::string hello = "echo '{\"event\":\"hello\",\"protocol\":1}'\n";
    const std::string welcome =
        "echo '{\"event\":\"panel\",\"number\":2,\"fields\":{\"support_url\":\"https://help.example/\"}}'\n";
    const struct {
        const char* what;
        std::string body;
        int panel;
        int result;
        const char* logged;
    } cases[] = {
        {"authentication dismissed", "exit 126", kPanelNotAdmin, 0, "authentication was not given"},
        {"authentication refused", "exit 127", kPanelNotAdmin, 0, "authentication was not given"},
        {"back end that cannot start", "echo '{\"event\":\"error\",\"error\":\"fatal\",\"message\":\"boom\"}'\nexit 1",
         kPanelUpdateComplete, static_cast<int>(kResultBackEndLost), "fatal: boom"},
        {"dies after hello", hello + welcome + "kill -9 $$", kPanelUpdateComplete, static_cast<int>(kResultBackEndLost),
         "ended with signal 9"},
        {"refused after hello", hello + "exit 127", kPanelUpdateComplete, static_cast<int>(kResultBackEndLost),
         "ended before its closing panel"},
        // A broken back end that goes on running: its input closes (Exit to
        // it), and the window does not wait for it.
        {"no event",
         hello + welcome + "echo 'Segmentation fault'\ncat > /dev/null\ntouch '" + (dir / "closed").string() +
             "'\nexec sleep 2 >/dev/null 2>&1",
         kPanelUpdateComplete, static_cast<int>(kResultBackEndLost), "no event: Segmentation fault"},
        {"no hello first", welcome + "cat > /dev/null", kPanelUpdateComplete, static_cast<int>(kResultBackEndLost),
         "something else than hello"},
        {"newer protocol", "echo '{\"event\":\"hello\",\"protocol\":2}'\ncat > /dev/null", kPanelUpdateComplete,
         static_cast<int>(kResultBackEndLost), "speaks protocol 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteSession session(Options(Launcher(c.body)));
        session.Start();
        SessionEvent event = session.Next();
        if (c.body.find("number\":2") != std::string::npos && c.body.find(hello) == 0) {
            EXPECT_EQ(event.panel, kPanelWelcome);
            event = session.Next();
            // The closing panel keeps what the back end had said.
            EXPECT_EQ(event.fields.SupportUrl, "https://help.example/");
        }
        EXPECT_EQ(event.kind, SessionEvent::Kind::Panel);
        EXPECT_EQ(event.panel, c.panel);
        EXPECT_EQ(event.result, c.result);
        // The panel may come before the back end's end is seen (its output
        // closes before its status can be had); what it ended with is logged
        // as soon as it is. Exit before that would stop the wait for it.
        for (int i = 0; i < 600 && !log.Contains(c.logged); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The panel waits: nothing more comes until Exit, and then the end.
        EXPECT_FALSE(session.TryNext());
        EXPECT_FALSE(session.PostToController(QV_FWMSG_APP_BTN_CONTINUE));
        EXPECT_TRUE(session.PostExitToController());
        EXPECT_EQ(session.Next().kind, SessionEvent::Kind::Stopped);
        EXPECT_EQ(session.Next().kind, SessionEvent::Kind::Stopped);
        (void)session.Join();
        EXPECT_TRUE(log.Contains(c.logged)) << log.Contents();
    }
    // The broken back end's input was closed: Exit to it.
    EXPECT_TRUE(Appears(dir / "closed"));
}

TEST_F(RemoteSessionTest, ALauncherThatIsNotThereShowsTheClosingPanel)
{
    RemoteSession session(Options(dir / "no-such-launcher"));
    session.Start();
    const SessionEvent event = session.Next();
    EXPECT_EQ(event.panel, kPanelUpdateComplete);
    EXPECT_EQ(event.result, static_cast<int>(kResultBackEndLost));
    EXPECT_TRUE(session.PostToController(QV_FWMSG_APP_BTN_EXIT));
    EXPECT_EQ(session.Next().kind, SessionEvent::Kind::Stopped);
    EXPECT_TRUE(log.Contains("could not start")) << log.Contents();
}

TEST_F(RemoteSessionTest, ButtonsAndQuestionsGoOverThePipeAndAnswersComeBack)
{
    const fs::path commands = dir / "commands";
    const std::string keep = "read line; echo \"$line\" >> '" + commands.string() + "'\n";
    const fs::path launcher =
        Launcher("echo '{\"event\":\"hello\",\"protocol\":1,\"program\":\"x\",\"colour\":\"blue\"}'\n"
                 "echo '{\"event\":\"panel\",\"number\":9,\"firmware_revision\":\"1.019\",\"buttons\":[\"rescan\"],"
                 "\"fields\":{\"drive_name\":\"Evil\\u001b[2J\"}}'\n" +
                 keep + "echo '{\"event\":\"panel\",\"number\":11,\"buttons\":[\"unlock\",\"exit\"]}'\n" + keep +
                 "echo '{\"event\":\"unlock\",\"state\":\"still-locked\",\"id\":1}'\n" + keep +
                 "echo '{\"event\":\"error\",\"error\":\"not-now\",\"message\":\"busy\",\"id\":2}'\n" + keep +
                 "echo '{\"event\":\"future\",\"id\":3}'\n"
                 "echo '{\"event\":\"stopped\",\"result\":null,\"status\":1}'\n");
    RemoteSession session(Options(launcher));
    session.Start();
    const SessionEvent wrongLevel = session.Next();
    ASSERT_EQ(wrongLevel.panel, kPanelWrongLevel);
    // What the back end sends is shown as text, never as a control sequence.
    EXPECT_EQ(wrongLevel.fields.DriveName, "Evil\\x1B[2J");
    // The wrong-level panel came with the drive's revision: nothing is asked.
    EXPECT_EQ(session.CurrentFirmwareRevision(), "1.019");
    EXPECT_TRUE(session.PostToController(QV_FWMSG_APP_BTN_RESCAN));
    ASSERT_EQ(session.Next().panel, kPanelPasswordEntry);
    EXPECT_EQ(session.CheckUnlock(), Session::UnlockCheck::StillLocked);
    // A question refused by the back end has no answer.
    EXPECT_EQ(session.CurrentFirmwareRevision(), "");
    EXPECT_TRUE(session.PostExitToController());
    EXPECT_EQ(session.Next().kind, SessionEvent::Kind::Stopped);
    EXPECT_EQ(session.Join(), 0); // the launcher's own status
    EXPECT_EQ(ReadFile(commands), "{\"button\":\"rescan\",\"command\":\"button\"}\n"
                                  "{\"button\":\"unlock\",\"command\":\"button\",\"id\":1}\n"
                                  "{\"command\":\"firmware-revision\",\"id\":2}\n"
                                  "{\"command\":\"exit\"}\n");
    EXPECT_TRUE(log.Contains("not-now: busy")) << log.Contents();
}

} // namespace
