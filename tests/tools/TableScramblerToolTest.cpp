/*
 * Runs the table scrambler tool as a child process and compares its output with what
 * ScrambleTableFile writes for the same input. It then runs the tool on its scrambled output and
 * expects the plain text back. Bad command lines must exit nonzero, print a message and write no
 * output file.
 */
#include "RunProcess.h"
#include "support/TempDir.h"
#include "tables/ScrambleTableFile.h"

#include <gtest/gtest.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using tools_test::RunProcess;

TEST(TableScramblerTool, ScramblesLikeTheProgramAndBack)
{
    TempDir dir;
    const std::string plain = "<?xml version=\"1.0\"?>\n<PidTable>" + std::string(3000, 'p') + "</PidTable>\n";
    WriteFile(dir / "plain.xml", plain);

    const auto run = RunProcess({QV_TABLESCRAMBLER, (dir / "plain.xml").string(), (dir / "t_e.xml").string()});
    ASSERT_EQ(run.exitCode, 0) << run.errorOutput;
    // The library function returns 0 on success, and its output is the expected result for the
    // tool.
    ASSERT_EQ(ScrambleTableFile(dir / "plain.xml", dir / "expected"), 0);
    EXPECT_EQ(ReadFile(dir / "t_e.xml"), ReadFile(dir / "expected"));
    // Guards against a tool that only copies its input.
    EXPECT_NE(ReadFile(dir / "t_e.xml"), plain);

    // The same call with no other option turns the scrambled file back into the plain one, byte
    // for byte.
    ASSERT_EQ(RunProcess({QV_TABLESCRAMBLER, (dir / "t_e.xml").string(), (dir / "back.xml").string()}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "back.xml"), plain);
}

TEST(TableScramblerTool, BadCallsExitNonZeroWithAMessage)
{
    TempDir dir;
    // No arguments, one, three, and an input file that does not exist.
    const std::vector<std::vector<std::string>> calls = {
        {QV_TABLESCRAMBLER},
        {QV_TABLESCRAMBLER, (dir / "x").string()},
        {QV_TABLESCRAMBLER, "a", "b", "c"},
        {QV_TABLESCRAMBLER, (dir / "missing").string(), (dir / "out").string()},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.size());
        const auto run = RunProcess(call);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_FALSE(run.errorOutput.empty());
    }
    // The failed run on a missing input must not create its output.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}
