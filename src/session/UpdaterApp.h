// The program's start-up and shutdown, the same for every front end: one
// running copy at a time, the program folder and configuration, the log and
// its start banner, the user's texts and fonts, the front end's main window
// run until it closes, one error box for whatever escapes, and the
// process-wide singletons torn down in a fixed order.
#pragma once

#include <filesystem>
#include <string>

class UpdaterApp {
public:
    // What differs between the front ends.
    class FrontEnd {
    public:
        virtual ~FrontEnd() = default;
        // Runs the main window until it closes; the controller and its
        // thread live and die in here. Returns the process's exit status.
        virtual int RunMainWindow(const std::filesystem::path& programFolder,
                                  const std::filesystem::path& configFile) = 0;
        // The one message box for an error that ends the program.
        virtual void ShowErrorBox(const std::string& text) = 0;
    };

    static constexpr const char* kDefaultErrorText =
        "The application has encountered an unexpected error and is now exiting.";
    static constexpr const char* kStartBanner = "      === Zorvex Start ===";
    // What the second copy, and a run that ended in the error box, return.
    static constexpr int kNotRun = 1;

    // programFolder: the executable's folder (empty when it could not be had:
    // the program then runs without configuration file and log).
    // configFile: empty for the layout's UpdaterConfig.ini ("Ref" beside
    // the program, or /etc/qv-fwupdater installed; platform::LayoutOf).
    UpdaterApp(FrontEnd& frontEnd, std::filesystem::path programFolder, std::filesystem::path configFile = {});

    // Start-up, the main window, shutdown; the process's exit status. A
    // second copy started while one runs returns kNotRun at once, without a
    // window, a message or a log line.
    int Run();

private:
    // The guarded part of start-up and the main window.
    int RunGuarded(bool& logStarted, std::string& errorText);
    static void ExitInstance();

    FrontEnd& m_frontEnd;
    std::filesystem::path m_programFolder;
    std::filesystem::path m_configFile;
};
