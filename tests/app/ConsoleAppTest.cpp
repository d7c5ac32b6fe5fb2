// The console front end run as a real process: what it prints, what it
// reads from standard input, and its exit status.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct RunResult {
    int status = -1;
    std::string output;
};

// Runs the program with `args`, `input` on its standard input and its data
// folder inside `dir`.
RunResult RunApp(const testing_support::TempDir& dir, const std::string& args, const std::string& input)
{
    const std::filesystem::path in = dir / "input.txt";
    const std::filesystem::path out = dir / "output.txt";
    std::ofstream(in) << input;
    const std::string command = "QV_COMMON_APPDATA='" + dir.Path().string() + "' '" + QV_FWUPDATER + "' " + args +
                                " < '" + in.string() + "' > '" + out.string() + "' 2>&1";
    RunResult result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    result.output = text.str();
    return result;
}

TEST(ConsoleApp, RunThatCannotStartShowsTheClosingSentenceAndFails)
{
    testing_support::TempDir dir;
    const std::string args = "--config '" + (dir / "missing/UpdaterConfig.ini").string() + "' --sim '" +
                             QV_TEST_DATA_DIR + "/scenarios/normal.scn'";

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

TEST(ConsoleApp, UnknownOptionIsAUsageError)
{
    testing_support::TempDir dir;
    const RunResult result = RunApp(dir, "--frobnicate", "");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("usage: qv-fwupdater"), std::string::npos) << result.output;
}

} // namespace
