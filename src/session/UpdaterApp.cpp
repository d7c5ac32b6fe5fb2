#include "session/UpdaterApp.h"

#include "drives/DriveMgr.h"
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdMutex.h"
#include "framework/ProgramException.h"
#include "platform/SystemPaths.h"
#include "strings/FontMgr.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/UiCulture.h"

#include <system_error>

UpdaterApp::UpdaterApp(FrontEnd& frontEnd, std::filesystem::path programFolder, std::filesystem::path configFile)
    : m_frontEnd(frontEnd), m_programFolder(std::move(programFolder)), m_configFile(std::move(configFile))
{
}

int UpdaterApp::Run()
{
    std::string errorText = kDefaultErrorText;

    // One copy at a time: a second one ends here, silently. A copy that
    // crashed holds nothing (the kernel dropped its lock).
    CQvFwUpdMutex mutex;
    if (!mutex.IsValid() || !mutex.Lock())
        return kNotRun;

    bool logStarted = false;
    int status = kNotRun;
    try {
        status = RunGuarded(logStarted, errorText);
    } catch (const ProgramException& e) {
        m_frontEnd.ShowErrorBox(errorText);
        if (logStarted)
            WriteLogIfOpen(e.GetErrorText());
        status = kNotRun;
    } catch (...) {
        m_frontEnd.ShowErrorBox(errorText);
        if (logStarted)
            WriteLogIfOpen("An unknown error occurred.\nProgram exiting.");
        status = kNotRun;
    }

    ExitInstance();
    (void)mutex.Unlock(); // a failure is reported by the mutex itself
    return status;
}

int UpdaterApp::RunGuarded(bool& logStarted, std::string& errorText)
{
    // A configuration named relative to where the user stood stays that
    // file once the program folder is the current one.
    std::filesystem::path configFile = m_configFile;
    if (!configFile.empty())
        configFile = std::filesystem::absolute(configFile);

    if (!m_programFolder.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(m_programFolder, ignored);
        const platform::ProgramLayout layout = platform::LayoutOf(m_programFolder);
        if (configFile.empty())
            configFile = layout.ConfigFile();
        ApplicationLog::CreateInstance(layout.logFolder.empty() ? ApplicationLog::GetLogDirectory(configFile)
                                                                : layout.logFolder.string(),
                                       ApplicationLog::GetLogFileName(configFile));
        logStarted = true;
        ApplicationLog::Instance().Write(kStartBanner);
        if (const std::string ignored = platform::IgnoredDataFolderOverride(); !ignored.empty())
            ApplicationLog::Instance().Write(
                "*** SW_WARNING *** QV_COMMON_APPDATA " + ignored +
                " is ignored: running as root, the data folder must be owned by root and writable by nobody else, "
                "all the way from /; the log and the record are in " +
                platform::CommonAppDataFolder().string());
    }

    // The user's texts; from here on the error box speaks the user's language.
    LocaleMgrTmx::CreateInstance(LocaleMgrTmx::LocaleRootOf(m_programFolder), UiCulture::FromEnvironment());
    errorText = LocaleMgrTmx::GetString("GENERIC_ERROR_UNKNOWN");
    FontMgr::CreateInstance(LocaleMgrTmx::Instance().GetCultureKey());

    const int status = m_frontEnd.RunMainWindow(m_programFolder, configFile);

    // The controller's thread has ended with the window: nobody writes now.
    ApplicationLog::DeleteInstance();
    return status;
}

void UpdaterApp::ExitInstance()
{
    DriveMgr::DeleteInstance();
    FontMgr::DeleteInstance();
    LocaleMgrTmx::DeleteInstance();
    ApplicationLog::DeleteInstance();
}
