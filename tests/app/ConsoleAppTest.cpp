// The console front end run as a real process: what it prints, what it
// reads from standard input, and its exit status.
#include "AppRun.h"

#include <gtest/gtest.h>

#include <string>

using namespace app_tests;

namespace {

TEST(ConsoleApp, RunThatCannotStartShowsTheClosingSentenceAndFails)
{
    testing_support::TempDir dir;
    // Nothing answers on the server's port: there is no product-id table.
    const std::filesystem::path config = dir / "UpdaterConfig.ini";
    testing_support::WriteFile(config, "[FW Updater]\nServerURL=http://127.0.0.1:1/fw\n"
                                       "ConnectivityCheckUrl=http://127.0.0.1:1/\nDeviceBackend=sim\n");
    const std::string args = "--config " + Quoted(config);

    const RunResult unattended = RunApp(dir, args + " --yes", "");
    EXPECT_EQ(unattended.status, 1) << unattended.output;
    EXPECT_NE(unattended.output.find("== Finished =="), std::string::npos) << unattended.output;
    EXPECT_NE(unattended.output.find("could not start"), std::string::npos) << unattended.output;
    EXPECT_NE(unattended.output.find("-> Exit"), std::string::npos) << unattended.output;

    // An answer that is no button is asked again; the end of the input exits.
    const RunResult asked = RunApp(dir, args, "7\n");
    EXPECT_EQ(asked.status, 1) << asked.output;
    size_t offers = 0;
    for (size_t at = asked.output.find("[1] Exit"); at != std::string::npos; at = asked.output.find("[1] Exit", at + 1))
        ++offers;
    EXPECT_EQ(offers, 2u) << asked.output;
}

TEST(ConsoleApp, UsageIsShownOnRequestAndForAnUnknownOption)
{
    testing_support::TempDir dir;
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

} // namespace
