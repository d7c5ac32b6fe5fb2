// Start-up and shutdown as every front end goes through them: the single
// running copy, the log with its start banner, the texts and fonts around
// the main window, the error box with its log line, and the teardown.
#include "session/UpdaterApp.h"
#include "drives/DriveMgr.h"
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdMutex.h"
#include "framework/ProgramException.h"
#include "strings/FontMgr.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/UiCulture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing_support::ReadFile;

namespace {

class RecordingFrontEnd : public UpdaterApp::FrontEnd {
public:
    std::function<int()> window = [] { return 0; };
    std::vector<std::string> boxes;
    int windows = 0;
    fs::path programFolder;
    fs::path configFile;
    bool singletonsDuringWindow = false;

    int RunMainWindow(const fs::path& folder, const fs::path& config) override
    {
        ++windows;
        programFolder = folder;
        configFile = config;
        singletonsDuringWindow = ApplicationLog::Exists() && LocaleMgrTmx::Exists() && FontMgr::Exists();
        return window();
    }
    void ShowErrorBox(const std::string& text) override { boxes.push_back(text); }
};

// A program folder with its translation file, a data folder for the log and
// a runtime folder for the single-instance lock, all of the test's own.
class UpdaterAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(program / "Ref");
        fs::copy(QV_LOCALE_DIR, program / "Ref" / "Locale", fs::copy_options::recursive);
        setenv("QV_COMMON_APPDATA", (dir / "data").c_str(), 1);
        setenv("QV_RUNTIME_DIR", dir.Path().c_str(), 1);
        setenv("LANGUAGE", "en_US", 1);
        m_cwd = fs::current_path();
        // The program makes its own texts; the test program's shared ones
        // (the controller rig's) step aside meanwhile.
        m_hadTexts = LocaleMgrTmx::Exists();
        LocaleMgrTmx::DeleteInstance();
    }
    void TearDown() override
    {
        fs::current_path(m_cwd);
        unsetenv("QV_COMMON_APPDATA");
        unsetenv("QV_RUNTIME_DIR");
        unsetenv("LANGUAGE");
        if (m_hadTexts)
            LocaleMgrTmx::CreateInstance(QV_LOCALE_DIR, UiCulture::English());
    }

    fs::path LogFile() const { return dir / "data" / "Quillvane" / "logs" / "QV Firmware Updater" / "Updater.log"; }
    std::string Log() const { return fs::exists(LogFile()) ? ReadFile(LogFile()) : std::string(); }

    testing_support::TempDir dir;
    fs::path program = dir / "program";

private:
    fs::path m_cwd;
    bool m_hadTexts = false;
};

TEST_F(UpdaterAppTest, StartsWithTheBannerRunsTheWindowAndTearsEverythingDown)
{
    RecordingFrontEnd frontEnd;
    frontEnd.window = [] { return 7; };
    UpdaterApp app(frontEnd, program);
    EXPECT_EQ(app.Run(), 7);

    EXPECT_EQ(frontEnd.windows, 1);
    EXPECT_TRUE(frontEnd.singletonsDuringWindow);
    EXPECT_EQ(frontEnd.programFolder, program);
    EXPECT_EQ(frontEnd.configFile, program / "Ref" / "UpdaterConfig.ini");
    EXPECT_EQ(fs::current_path(), program);
    EXPECT_TRUE(frontEnd.boxes.empty()) << Log();
    // The first line of the default log is the banner.
    const std::string log = Log();
    const size_t firstLineEnd = log.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos) << log;
    EXPECT_NE(log.substr(0, firstLineEnd).find(">       === Zorvex Start ==="), std::string::npos) << log;
    EXPECT_FALSE(ApplicationLog::Exists() || LocaleMgrTmx::Exists() || FontMgr::Exists() || DriveMgr::Exists());

    // The lock was given back: the next start runs.
    EXPECT_EQ(UpdaterApp(frontEnd, program).Run(), 7);
    EXPECT_EQ(frontEnd.windows, 2);
}

TEST_F(UpdaterAppTest, SecondCopyEndsSilently)
{
    CQvFwUpdMutex running;
    ASSERT_TRUE(running.Lock());
    RecordingFrontEnd frontEnd;
    EXPECT_EQ(UpdaterApp(frontEnd, program).Run(), UpdaterApp::kNotRun);
    EXPECT_EQ(frontEnd.windows, 0);
    EXPECT_TRUE(frontEnd.boxes.empty());
    EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(UpdaterAppTest, WhatEscapesShowsOneErrorBoxAndIsLogged)
{
    struct Case {
        const char* what;
        std::function<int()> window;
        const char* logged;
    };
    const Case cases[] = {
        {"program exception", []() -> int { throw ProgramException("Exception Assertion!\nFile = MainDlg\nLine = 9"); },
         "Exception Assertion!"},
        {"anything else", []() -> int { throw std::runtime_error("boom"); }, "An unknown error occurred."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(LogFile());
        RecordingFrontEnd frontEnd;
        frontEnd.window = c.window;
        EXPECT_EQ(UpdaterApp(frontEnd, program).Run(), UpdaterApp::kNotRun);
        // The texts are read by then: the box speaks the user's language.
        ASSERT_EQ(frontEnd.boxes.size(), 1u);
        EXPECT_EQ(frontEnd.boxes[0], "An unknown error occurred.");
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_FALSE(ApplicationLog::Exists() || LocaleMgrTmx::Exists() || FontMgr::Exists());
    }
}

TEST_F(UpdaterAppTest, MissingTranslationFileShowsTheEnglishErrorText)
{
    fs::remove_all(program / "Ref" / "Locale");
    RecordingFrontEnd frontEnd;
    EXPECT_EQ(UpdaterApp(frontEnd, program).Run(), UpdaterApp::kNotRun);
    EXPECT_EQ(frontEnd.windows, 0);
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0], UpdaterApp::kDefaultErrorText);
    EXPECT_NE(Log().find("Zorvex Start"), std::string::npos);
    EXPECT_NE(Log().find("ZorvexUpdater.tmx"), std::string::npos) << Log();
}

} // namespace
