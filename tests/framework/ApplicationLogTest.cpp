/*
 * Checks the singleton application log: the timestamp prefix, recreating a removed folder,
 * dropping a line it cannot open but throwing when its folder cannot be made, the misuse texts,
 * whole lines under concurrent writers, and where a configuration file may place the log. Tests
 * that need a log of their own delete the instance and create one in a temporary folder. The rest
 * write through ScopedLog and read its lines back. Short checks of the path tokenizer and the
 * folder creator follow.
 */
#include "framework/ApplicationLog.h"
#include "framework/CreateDirectoryPath.h"
#include "framework/ProgramException.h"
#include "framework/StringTokenizer.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testing_support::ReadFile;
using testing_support::ScopedLog;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// Returns the text of the ProgramException that f throws, or a marker when nothing is thrown; any
// other exception passes through.
std::string ThrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ProgramException& e) {
        return e.GetErrorText();
    }
    return "<nothing thrown>";
}

} // namespace

TEST(ApplicationLog, LineHasTimestampPrefixAndEmbeddedNewlinesStayRaw)
{
    ScopedLog log;
    ApplicationLog::Instance().Write("first\nsecond");
    ApplicationLog::Instance().Write("third");
    const std::string text = log.Contents();
    // The first hour is matched as 00 to 12 and the second only as two digits; the text after an
    // embedded newline gets no prefix of its own.
    const std::regex expected(R"(^\d\d-[A-Z][a-z]{2}-\d{4} (0\d|1[0-2]):\d\d:\d\d [AP]M> first\nsecond\n)"
                              R"(\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d [AP]M> third\n$)");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ApplicationLog, RecreatesRemovedFolder)
{
    ScopedLog log;
    // The logs folder is removed while the instance lives, so Write must make it again.
    fs::remove_all(log.Dir().Path() / "logs");
    ApplicationLog::Instance().Write("after removal");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"after removal"});
}

TEST(ApplicationLog, UnwritableFileDropsLineAndFolderFailureThrows)
{
    TempDir dir;
    ApplicationLog::DeleteInstance();
    // The log "file" is a folder: the open fails and the line is dropped.
    fs::create_directories(dir / "logs" / "x.log");
    ApplicationLog::CreateInstance((dir / "logs").string(), "x.log");
    EXPECT_NO_THROW(ApplicationLog::Instance().Write("dropped"));
    ApplicationLog::DeleteInstance();

    // A plain file where a folder level should be: creation fails and throws.
    WriteFile(dir / "blocker", "x");
    // A regular file stands in the path, so making the folder fails and Write throws the expected
    // text.
    ApplicationLog::CreateInstance((dir / "blocker" / "logs").string(), "x.log");
    const std::string text = ThrownText([] { ApplicationLog::Instance().Write("lost"); });
    EXPECT_EQ(text, "[20]Unable to create directory(" + (dir / "blocker" / "logs").string() + ").");
    ApplicationLog::DeleteInstance();
}

TEST(ApplicationLog, SingletonMisuseTexts)
{
    // Order matters: Instance throws with no instance, ScopedLog then creates one, and a second
    // CreateInstance throws.
    ApplicationLog::DeleteInstance();
    EXPECT_EQ(ThrownText([] { ApplicationLog::Instance(); }),
              "ApplicationLog::Instance:CreateInstance must be called first.");
    ScopedLog log;
    EXPECT_EQ(ThrownText([] { ApplicationLog::CreateInstance("/tmp", "x"); }),
              "ApplicationLog::CreateInstance:ApplicationLog already called.");
    ApplicationLog::DeleteInstance();
    EXPECT_THROW(ApplicationLog::Instance(), ProgramException);
}

TEST(ApplicationLog, ConcurrentWritersNeverMixWithinALine)
{
    ScopedLog log;
    // 4 threads each write 500 lines of 200 copies of one letter; a mixed line shows as a wrong
    // length or a second letter, and there must be exactly 2000 lines.
    constexpr int kThreads = 4, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            const std::string payload(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                ApplicationLog::Instance().Write(payload);
        });
    for (auto& th : threads)
        th.join();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    for (const auto& l : lines)
        ASSERT_TRUE(l.size() == 200 && l.find_first_not_of(l[0]) == std::string::npos) << l;
}

TEST(ApplicationLog, LogLocationFromConfigurationOrDefaults)
{
    TempDir dir;
    // An overwrite flag of 1 replaces any value already set; the variable is unset at the end for
    // later tests.
    setenv("QV_COMMON_APPDATA", (dir / "data").c_str(), 1);
    const fs::path missing = dir / "none.ini";
    EXPECT_EQ(ApplicationLog::GetLogDirectory(missing),
              (dir / "data").string() + "/Quillvane/logs/QV Firmware Updater");
    EXPECT_EQ(ApplicationLog::GetLogFileName(missing), "Updater.log");

    const fs::path ini = dir / "UpdaterConfig.ini";
    // The test expects section and key names matched in any case, CRLF endings read, backslashes
    // turned into slashes and quotes around a value removed.
    WriteFile(ini, "[fw updater]\r\nappdatalogdirname = Acme\\Logs\r\nAppDataLogName=\"mine.log\"\r\n");
    EXPECT_EQ(ApplicationLog::GetLogDirectory(ini), (dir / "data").string() + "/Acme/Logs");
    EXPECT_EQ(ApplicationLog::GetLogFileName(ini), "mine.log");

    // Values are cut to the 260-character buffer.
    WriteFile(ini, "[FW Updater]\nAppDataLogName=" + std::string(300, 'n') + "\n");
    // 300 characters come back as 259, the 260-character buffer less its NUL.
    EXPECT_EQ(ApplicationLog::GetLogFileName(ini), std::string(259, 'n'));
    unsetenv("QV_COMMON_APPDATA");
}

// A link (or a pipe) planted where the log goes is neither followed nor
// waited on: the line is dropped, the file the link names stays as it was.
TEST(ApplicationLog, WritesOnlyIntoARegularFileOfItsOwn)
{
    TempDir dir;
    ApplicationLog::DeleteInstance();
    fs::create_directories(dir / "logs");
    WriteFile(dir / "shadow", "untouched");
    fs::create_symlink(dir / "shadow", dir / "logs" / "x.log");
    ASSERT_EQ(::mkfifo((dir / "logs" / "pipe.log").c_str(), 0600), 0);
    for (const char* name : {"x.log", "pipe.log"}) {
        ApplicationLog::CreateInstance((dir / "logs").string(), name);
        ApplicationLog::Instance().Write("through the link");
        ApplicationLog::DeleteInstance();
    }
    EXPECT_EQ(ReadFile(dir / "shadow"), "untouched");
    EXPECT_TRUE(fs::is_symlink(dir / "logs" / "x.log"));
}

// The log stays below the data folder, and root takes its place from a
// configuration file only when root may take settings from it.
TEST(ApplicationLog, LogLocationThatWouldLeaveItsFolderIsTheDefault)
{
    TempDir dir;
    setenv("QV_COMMON_APPDATA", (dir / "data").c_str(), 1);
    const std::string defaultFolder = (dir / "data").string() + "/Quillvane/logs/QV Firmware Updater";
    const fs::path ini = dir / "UpdaterConfig.ini";
    // Cases one and two, with .. components or a slash in the name, expect both defaults; case
    // three keeps a leading backslash below the data folder and gives the default name for an
    // empty one; case four keeps dots that are not a whole component.
    const struct {
        const char* keys;
        std::string folder;
        std::string name;
    } cases[] = {
        {"AppDataLogDirName=..\\..\\etc\nAppDataLogName=..\\passwd\n", defaultFolder, "Updater.log"},
        {"AppDataLogDirName=Acme\\..\\..\\x\nAppDataLogName=sub/x.log\n", defaultFolder, "Updater.log"},
        {"AppDataLogDirName=\\etc\nAppDataLogName=\n", (dir / "data").string() + "/etc", "Updater.log"},
        {"AppDataLogDirName=Acme..\nAppDataLogName=..mine.log\n", (dir / "data").string() + "/Acme..", "..mine.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        WriteFile(ini, std::string("[FW Updater]\n") + c.keys);
        EXPECT_EQ(ApplicationLog::GetLogDirectory(ini, false), c.folder);
        EXPECT_EQ(ApplicationLog::GetLogFileName(ini, false), c.name);
    }
    // Root only: once the file has another owner, true makes root ignore its settings while false
    // still reads them.
    if (::geteuid() == 0) {
        WriteFile(ini, "[FW Updater]\nAppDataLogDirName=Acme\nAppDataLogName=mine.log\n");
        EXPECT_EQ(ApplicationLog::GetLogDirectory(ini, true), (dir / "data").string() + "/Acme");
        ASSERT_EQ(::chown(ini.c_str(), 65534, 0), 0);
        EXPECT_EQ(ApplicationLog::GetLogDirectory(ini, true), defaultFolder);
        EXPECT_EQ(ApplicationLog::GetLogFileName(ini, true), "Updater.log");
        EXPECT_EQ(ApplicationLog::GetLogFileName(ini, false), "mine.log");
    }
    unsetenv("QV_COMMON_APPDATA");
}

// Empty tokens are dropped, so leading, doubled and trailing delimiters add none, and an empty
// delimiter set gives the whole text; indexes out of range give an empty string.
TEST(StringTokenizer, Splitting)
{
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"\\\\server\\share\\", "\\", {"server", "share"}},
        {"a/b\\c", "\\/", {"a/b", "c"}},
        {"C:\\one\\two", "\\", {"C:", "one", "two"}},
        {"", "\\", {}},
        {"\\\\\\", "\\", {}},
        {"plain", "\\", {"plain"}},
        {"x", "", {"x"}},
    };
    for (const auto& c : cases) {
        StringTokenizer t(c.text, c.delimiters);
        std::vector<std::string> got;
        for (int i = 0; i < t.GetCount(); ++i)
            got.push_back(t.GetToken(i));
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(t.GetToken(-1), "");
        EXPECT_EQ(t.GetToken(t.GetCount()), "");
    }
    // Null arguments throw an assertion text with a file and a line.
    EXPECT_EQ(ThrownText([] { StringTokenizer(nullptr, "\\"); }),
              "Exception Assertion!\nFile = StringTokenizer\nLine = 36");
    EXPECT_EQ(ThrownText([] { StringTokenizer("a", nullptr); }),
              "Exception Assertion!\nFile = StringTokenizer\nLine = 37");
}

// An existing folder, a trailing slash and an empty path are each accepted without throwing.
TEST(CreateDirectoryPath, CreatesEachLevelAndAcceptsExisting)
{
    TempDir dir;
    const fs::path deep = dir / "one" / "two";
    CreateDirectoryPath(deep.string());
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_NO_THROW(CreateDirectoryPath(deep.string() + "/"));
    EXPECT_NO_THROW(CreateDirectoryPath(""));
}
