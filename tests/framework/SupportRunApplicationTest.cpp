/*
 * Tests RunApplication, which either hands a target to a desktop opener program or starts it
 * directly, and throws ProgramException when it cannot. A FakeOpener is a small shell script in
 * its own temporary folder that writes its arguments to a file, so a test can see whether the
 * opener ran and what it got. FailureText turns a failing run into the exception's text, and
 * InFolder changes the current folder for the relative-name case. Links, folders and documents
 * must reach the opener unchanged, executable scripts must run with no arguments and no opener,
 * and each kind of failure maps to one fixed text.
 */
#include "framework/ProgramException.h"
#include "framework/RunApplication.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// The owner may read, write and run the file, the group may read and run it, and others get
// nothing.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

void WriteExecutable(const fs::path& path, const std::string& content)
{
    WriteFile(path, content);
    // The mode is set only after the content exists, and it replaces whatever bits the new file
    // was given.
    fs::permissions(path, kExecutable);
}

// A desktop opener that only writes down what it was asked to open.
class FakeOpener {
public:
    // The script writes each argument on its own line into "opened" beside itself, overwriting it,
    // so each FakeOpener should serve a single run.
    FakeOpener() { WriteExecutable(Path(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n"); }
    std::string Path() const { return (m_dir / "opener").string(); }
    // The arguments of the opener's one run, one per line.
    std::string Opened() const { return ReadFile(m_dir / "opened"); }
    // The "opened" file exists only if the script ran at least once, so its absence shows the
    // opener was never started.
    bool WasRun() const { return fs::exists(m_dir / "opened"); }

private:
    // Each opener has its own temporary folder, so two openers never share an "opened" file.
    TempDir m_dir;
};

std::string FailureText(const std::string& target, const std::string& opener)
{
    try {
        // If no exception comes, the started process is waited for so it ends inside the test, and
        // the marker text below is returned.
        platform::Process p = RunApplication(target, opener);
        (void)p.Wait();
    } catch (const ProgramException& e) {
        return e.GetErrorText();
    }
    return "<nothing thrown>";
}

// Runs a test body in another current folder and comes back.
class InFolder {
public:
    // The old folder is captured in the initializer before the switch, so the destructor can
    // always go back to it, even when an assertion ends the test.
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

} // namespace

TEST(SupportRunApplication, LinksFoldersAndDocumentsGoToTheOpener)
{
    TempDir dir;
    WriteFile(dir / "licence.html", "<html/>");
    // Copied from a disk that marks every file executable: still a document.
    WriteExecutable(dir / "marked.html", "<html/>");
    fs::create_directories(dir / "help");
    // Mixed-case URLs, a file URL, a plain document, a document with executable bits and a folder
    // must each reach the opener exactly as written.
    const std::string targets[] = {
        "https://www.example.com/privacy?page=1&EN-US",
        "HTTP://EXAMPLE.COM/",
        "file:///usr/share/doc",
        (dir / "licence.html").string(),
        (dir / "marked.html").string(),
        (dir / "help").string(),
    };
    for (const auto& target : targets) {
        // A fresh opener per target means Opened() shows only this target's run.
        FakeOpener opener;
        platform::Process process = RunApplication(target, opener.Path());
        const auto status = process.Wait();
        ASSERT_TRUE(status && status->Succeeded()) << target;
        // printf writes one line per argument, so the text equals target plus a newline only if
        // the opener got that single argument.
        EXPECT_EQ(opener.Opened(), target + "\n");
    }

    // A relative name that looks like an option reaches the opener as a path.
    InFolder here(dir.Path());
    // The file is written after the folder change, so the relative name "-x.html" resolves inside
    // the temporary folder.
    WriteFile(dir / "-x.html", "<html/>");
    FakeOpener opener;
    platform::Process process = RunApplication("-x.html", opener.Path());
    (void)process.Wait();
    // The "./" prefix means RunApplication turned the relative name into a path, so the opener
    // cannot take it for an option.
    EXPECT_EQ(opener.Opened(), "./-x.html\n");
}

TEST(SupportRunApplication, ProgramsStartDirectly)
{
    TempDir dir;
    // The script records how many arguments it got and exits with 7, so the test sees that it ran
    // directly, without arguments, and that its code comes back through Wait.
    WriteExecutable(dir / "tool.sh", "#!/bin/sh\necho \"started $#\" > \"$(dirname \"$0\")/ran\"\nexit 7\n");
    FakeOpener opener;
    platform::Process process = RunApplication((dir / "tool.sh").string(), opener.Path());
    const auto status = process.Wait();
    ASSERT_TRUE(status && status->exited);
    EXPECT_EQ(status->code, 7);
    EXPECT_EQ(ReadFile(dir / "ran"), "started 0\n");
    // An executable target must never be passed to the opener.
    EXPECT_FALSE(opener.WasRun());
}

TEST(SupportRunApplication, FailureTexts)
{
    TempDir dir;
    FakeOpener opener;
    WriteFile(dir / "interpreter", "not runnable");
    // The script names an interpreter whose file has no execute bits.
    WriteExecutable(dir / "needs-interpreter", "#!" + (dir / "interpreter").string() + "\n");
    WriteExecutable(dir / "broken-binary", std::string("\x7f"
                                                       "ELF",
                                                       4) +
                                               "garbage");
    WriteFile(dir / "file", "f");
    const std::string missing = (dir / "missing.html").string();
    // A path below a plain file, so one of its parent parts is not a folder.
    const std::string below = (dir / "file" / "x").string();

    struct Case {
        std::string target;
        std::string opener;
        std::string text;
    };
    // Missing or unreachable targets give the not-found text with the target inserted, and an
    // opener that does not exist, as a path or as a bare name, gives the no-associated-application
    // text.
    const Case cases[] = {
        {missing, opener.Path(), "Unable to run application; " + missing + " not found."},
        {below, opener.Path(), "Unable to run application; " + below + " not found."},
        {"", opener.Path(), "Unable to run application;  not found."},
        {(dir / "needs-interpreter").string(), opener.Path(), "Unable to run application; access denied."},
        {(dir / "broken-binary").string(), opener.Path(), "Unable to run application; unknown error[8]."},
        {"https://www.example.com/", (dir / "no-opener").string(),
         "Unable to run application; no associated application."},
        {(dir / "file").string(), "no-such-opener-anywhere", "Unable to run application; no associated application."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureText(c.target, c.opener), c.text) << c.target;
    // The working opener was used only in the cases whose targets fail first, so it must never
    // have run.
    EXPECT_FALSE(opener.WasRun());
}
