#include "platform/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Process, ArgumentsReachTheProgramUnchanged)
{
    // No shell in between: quotes, variables, globs and separators stay text.
    const std::vector<std::string> args = {"a b", "$HOME", "*", "; echo x", "'q'", ""};
    std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunResult result;
    ASSERT_TRUE(platform::RunProgram(argv, 10s, result));
    EXPECT_TRUE(result.status.Succeeded());
    EXPECT_EQ(result.output, "[a b]\n[$HOME]\n[*]\n[; echo x]\n['q']\n[]\n");
}

TEST(Process, ExitCodesSignalsFolderAndInput)
{
    struct Case {
        std::vector<std::string> argv;
        bool exited;
        int code;
        int signal;
    };
    const Case cases[] = {
        {{"true"}, true, 0, 0}, // found through PATH
        {{"/bin/sh", "-c", "exit 3"}, true, 3, 0},
        {{"/bin/sh", "-c", "kill -TERM $$"}, false, -1, SIGTERM},
        {{"/bin/cat"}, true, 0, 0}, // input is empty, not the caller's terminal
    };
    for (const auto& c : cases) {
        platform::RunResult result;
        ASSERT_TRUE(platform::RunProgram(c.argv, 10s, result)) << c.argv.back();
        EXPECT_EQ(result.status.exited, c.exited) << c.argv.back();
        EXPECT_EQ(result.status.code, c.code) << c.argv.back();
        EXPECT_EQ(result.status.signal, c.signal) << c.argv.back();
    }

    TempDir dir;
    platform::ProcessOptions options;
    options.workingDirectory = dir.Path();
    platform::RunResult result;
    ASSERT_TRUE(platform::RunProgram({"/bin/pwd"}, 10s, result, options));
    EXPECT_EQ(result.output, dir.Path().string() + "\n");
}

TEST(Process, StartFailuresCarryTheReason)
{
    TempDir dir;
    WriteFile(dir / "document.txt", "text");
    WriteFile(dir / "broken", std::string("\x7f"
                                          "ELF",
                                          4) +
                                  "garbage");
    fs::permissions(dir / "broken", fs::perms::owner_all);
    const std::pair<std::string, int> cases[] = {
        {(dir / "missing").string(), ENOENT},
        {"no-such-program-anywhere", ENOENT},
        {(dir / "document.txt").string(), EACCES}, // no execute permission, even for root
        {dir.Path().string(), EACCES},
        {(dir / "broken").string(), ENOEXEC},
        {"", EINVAL},
    };
    // A folder on PATH that we may not search would turn "not found" into
    // "access denied", as for any exec with a path search.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);
    for (const auto& [program, err] : cases) {
        platform::Process process;
        errno = 0;
        EXPECT_FALSE(process.Start({program})) << program;
        EXPECT_EQ(errno, err) << program;
        EXPECT_FALSE(process.IsStarted());
    }
    ::setenv("PATH", path.c_str(), 1);
}

TEST(Process, TimeoutsEndInKillingTheProgram)
{
    platform::Process process;
    ASSERT_TRUE(process.Start({"/bin/sleep", "30"}));
    EXPECT_FALSE(process.WaitFor(50ms).has_value());
    EXPECT_TRUE(process.Kill());
    const auto status = process.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_FALSE(process.Kill()); // reaped: its id may belong to another process now

    platform::RunResult result;
    errno = 0;
    EXPECT_FALSE(platform::RunProgram({"/bin/sh", "-c", "echo partial; exec sleep 30"}, 200ms, result));
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(Process, DroppingTheHandleLeavesTheProgramRunning)
{
    pid_t pid = -1;
    {
        platform::Process process;
        ASSERT_TRUE(process.Start({"/bin/sleep", "30"}));
        pid = process.Id();
    }
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
}

TEST(Process, ConversationOverInputAndOutput)
{
    // A line sent reaches the program and its answer comes back while it
    // runs; closing its input is the end of input to it.
    platform::Process process;
    platform::ProcessOptions how;
    how.captureOutput = true;
    how.connectInput = true;
    ASSERT_TRUE(process.Start({"/bin/sh", "-c", "read a; echo \"got $a\"; read b; echo \"then $b\"; exit 7"}, how));
    platform::StopSignal stop;
    ASSERT_TRUE(stop.Ok());
    std::string output;
    ASSERT_TRUE(process.Send("one\n"));
    while (output.find('\n') == std::string::npos)
        ASSERT_EQ(process.ReadSome(output, stop), platform::ReadStatus::Data);
    EXPECT_EQ(output, "got one\n");
    process.CloseInput();
    EXPECT_FALSE(process.Send("too late\n"));
    platform::ReadStatus read;
    while ((read = process.ReadSome(output, stop)) == platform::ReadStatus::Data) {
    }
    EXPECT_EQ(read, platform::ReadStatus::Ended);
    EXPECT_EQ(output, "got one\nthen \n");
    const auto status = process.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 7);
}

TEST(Process, AStopWakesTheReaderAndAGoneProgramIsNoSignal)
{
    platform::Process process;
    platform::ProcessOptions how;
    how.captureOutput = true;
    how.connectInput = true;
    ASSERT_TRUE(process.Start({"/bin/sleep", "30"}, how));
    platform::StopSignal stop;
    EXPECT_FALSE(stop.WaitFor(0ms));
    platform::ReadStatus read = platform::ReadStatus::Data;
    std::string output;
    std::thread reader([&] { read = process.ReadSome(output, stop); });
    stop.Raise();
    reader.join();
    EXPECT_EQ(read, platform::ReadStatus::Stopped);
    EXPECT_TRUE(stop.WaitFor(0ms));                                         // it stays raised for later waits
    EXPECT_EQ(process.ReadSome(output, stop), platform::ReadStatus::Ended); // the output is closed

    // A write to a program that has ended fails; it raises no SIGPIPE,
    // which would end this test program.
    errno = 0;
    EXPECT_FALSE(process.WaitFor(0ms));
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_TRUE(process.Kill());
    ASSERT_TRUE(process.Wait());
    std::string big(1 << 20, 'x');
    EXPECT_FALSE(process.Send(big));
}
