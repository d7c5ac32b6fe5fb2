// The console front end run as a real process: what it prints, what it
// reads from standard input, and its exit status.
#include "AppRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace app_tests;

namespace {

// A configuration whose server answers nowhere: there is no product-id
// table, so the run ends at once on the closing panel.
std::string UnreachableServerArgs(const testing_support::TempDir& dir)
{
    // The configuration lives in the test's own folder, so tests running side by side never share
    // it; both URLs and the simulated device backend keep the run away from any real server or
    // drive.
    const std::filesystem::path config = dir / "UpdaterConfig.ini";
    testing_support::WriteFile(config, "[FW Updater]\nServerURL=http://127.0.0.1:1/fw\n"
                                       "ConnectivityCheckUrl=http://127.0.0.1:1/\nDeviceBackend=sim\n");
    return "--config " + Quoted(config);
}

// An unattended run takes the default answer on every panel, so with empty input it must still
// reach the closing panel, print the error sentence and exit with status 1.
TEST(ConsoleApp, RunThatCannotStartShowsTheClosingSentenceAndFails)
{
    testing_support::TempDir dir;
    const std::string args = UnreachableServerArgs(dir);

    const RunResult unattended = RunApp(dir, args + " --yes", "");
    EXPECT_EQ(unattended.status, 1) << unattended.output;
    EXPECT_NE(unattended.output.find("== Finished =="), std::string::npos) << unattended.output;
    EXPECT_NE(unattended.output.find("A QV Firmware Updater error occurred."), std::string::npos) << unattended.output;
    EXPECT_NE(unattended.output.find("-> Exit"), std::string::npos) << unattended.output;

    // An answer that is no button is asked again; the end of the input exits.
    const RunResult asked = RunApp(dir, args, "7\n");
    EXPECT_EQ(asked.status, 1) << asked.output;
    // The first showing of the closing panel gets "7", which is no button, so the panel is shown
    // again; the end of input then exits, giving exactly two "[1] Exit" offers.
    size_t offers = 0;
    for (size_t at = asked.output.find("[1] Exit"); at != std::string::npos; at = asked.output.find("[1] Exit", at + 1))
        ++offers;
    EXPECT_EQ(offers, 2u) << asked.output;
}

TEST(ConsoleApp, TheRunSpeaksTheLanguageOfTheLocaleEnvironment)
{
    testing_support::TempDir dir;
    const std::filesystem::path config = dir / "UpdaterConfig.ini";
    testing_support::WriteFile(config, "[FW Updater]\nServerURL=http://127.0.0.1:1/fw\n"
                                       "ConnectivityCheckUrl=http://127.0.0.1:1/\nDeviceBackend=sim\n"
                                       "QVSupportURL=http://support.example/dl\n");
    const std::string args = "--config " + Quoted(config);
    // Each environment string comes after kEnglish's settings in the command, so in the shell its
    // assignments win. The third case also checks that LANGUAGE's first entry (German) is chosen
    // over LANG's French, and the last case checks the English fallback.
    const struct {
        const char* environment;
        const char* closing;
        const char* exit;
    } cases[] = {
        {"LANG=ja_JP.UTF-8 ", "QV Firmware Updater でエラーが発生しました。http://support.example/dl から", "[1] 終了"},
        {"LC_MESSAGES=fr_FR.UTF-8 ", "Téléchargez à nouveau QV Firmware Updater depuis http://support.example/dl.",
         "[1] Quitter"},
        {"LANGUAGE=de:fr LANG=fr_FR.UTF-8 ", "Laden Sie den QV Firmware Updater erneut von http://support.example/dl",
         "[1] Beenden"},
        // Languages without a translation read English.
        {"LANG=fi_FI.UTF-8 ", "Please download the QV Firmware Updater again from http://support.example/dl.",
         "[1] Exit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        // The program and data folder are passed with their defaults only so that the environment
        // argument can be given.
        const RunResult run = RunApp(dir, args, "", QV_FWUPDATER, {}, c.environment);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.closing), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.exit), std::string::npos) << run.output;
    }
}

TEST(ConsoleApp, UsageIsShownOnRequestAndForAnUnknownOption)
{
    testing_support::TempDir dir;
    // An unknown option and a --config without its value must exit with 2, and a help request with
    // 0; all four print the usage text.
    const struct {
        const char* args;
        int status;
    } cases[] = {{"--frobnicate", 2}, {"--config", 2}, {"--help", 0}, {"-h", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult result = RunApp(dir, c.args, "");
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.output.find("usage: qv-fwupdater"), std::string::npos) << result.output;
        // Nothing was started: no panel.
        EXPECT_EQ(result.output.find("=="), std::string::npos) << result.output;
    }
}

TEST(ConsoleApp, SecondCopyEndsSilentlyWhileTheFirstRuns)
{
    testing_support::TempDir dir;
    const std::string args = UnreachableServerArgs(dir);
    // The first copy waits at its closing panel for an answer on its input.
    const std::filesystem::path firstOut = dir / "first.txt";
    // Unlike RunApp, this command leaves standard input to popen, so the test can answer the panel
    // itself later. It uses the same runtime folder as the second copy, so both share one
    // single-instance lock.
    const std::string command = "QV_RUNTIME_DIR=" + Quoted(dir.Path()) + " QV_COMMON_APPDATA=" + Quoted(dir.Path()) +
                                " " + Quoted(QV_FWUPDATER) + " " + args + " > " + Quoted(firstOut) + " 2>&1";
    FILE* first = ::popen(command.c_str(), "w");
    ASSERT_NE(first, nullptr);
    // The output file is polled every 20 ms, for at most 30 s, until a button shows; only then is
    // the first copy known to hold the lock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (testing_support::ReadFile(firstOut).find("[1]") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(testing_support::ReadFile(firstOut).find("[1]"), std::string::npos);

    // The second copy must fail with status 1 without printing anything.
    const RunResult second = RunApp(dir, args + " --yes", "");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.output, "");

    // Answering "1" chooses Exit at the closing panel; pclose then waits for the first copy to end
    // and returns its status.
    std::fputs("1\n", first);
    const int raw = ::pclose(first);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    // One start in the log: the second copy wrote nothing.
    std::string log;
    // Every .log file below the test folder is read, because the data folder is the test folder
    // itself.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
        if (entry.path().extension() == ".log")
            log += testing_support::ReadFile(entry.path());
    size_t starts = 0;
    // Only the first copy may have logged a start, so the count must be exactly one.
    for (size_t at = log.find("Zorvex Start"); at != std::string::npos; at = log.find("Zorvex Start", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << log;
}

} // namespace
