// qv-fwupdater: the firmware updater on a console. The controller runs on its
// own thread exactly as behind the graphical window; this thread shows each
// panel as text and offers its buttons on standard input (or, with --yes,
// takes the default road). Exit status 0 only when the drive was updated.
//
//   qv-fwupdater [--yes] [--config FILE] [--sim SCENARIO]
#include "app/ConsolePanels.h"
#include "app/ConsoleWindow.h"

#include "controller/CUpdateController.h"
#include "controller/ControllerThread.h"
#include "controller/DefaultControllerWork.h"
#include "controller/EnglishStrings.h"
#include "controller/ModuleHostServices.h"
#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdMsg.h"
#include "platform/PlatformBackend.h"
#include "platform/SystemPaths.h"
#include "platform/WindowChannelRegistry.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct Options {
    bool yes = false;
    std::filesystem::path configFile;
    std::filesystem::path scenario; // empty: the real devices
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--yes") {
            options.yes = true;
        } else if ((arg == "--config" || arg == "--sim") && i + 1 < argc) {
            (arg == "--config" ? options.configFile : options.scenario) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: qv-fwupdater [--yes] [--config FILE] [--sim SCENARIO]\n");
            return false;
        }
    }
    if (options.configFile.empty())
        options.configFile = platform::ModuleDirectory() / "Ref" / "UpdaterConfig.ini";
    return true;
}

void ShowPanel(const ConsoleWindow::Event& event, const ConsolePanel& panel)
{
    const MainDlgFields& f = event.fields;
    std::printf("\n== %s ==\n", panel.title);
    auto line = [](const char* label, const std::string& value) {
        if (!value.empty())
            std::printf("  %s: %s\n", label, value.c_str());
    };
    line("Updater version", f.AppVersionText);
    line("Drive", f.DriveDescription.empty() ? f.DriveName : f.DriveDescription);
    line("Status", f.ScanStatusText);
    line("New firmware", f.NewFirmwareVersion);
    if (event.panel == kPanelConfirmDrive && !f.FirmwareVersionKnown)
        std::printf("  The offered version could not be checked against the server.\n");
    if (event.panel == kPanelConfirmDrive && !f.HasExternalPower)
        std::printf("  Connect the drive's power supply before updating.\n");
    if (event.panel == kPanelUpdateComplete) {
        std::printf("  %s\n", ResultSentence(event.result).c_str());
        line("Support", event.result != static_cast<int>(kResultUpdateSucceeded) ? f.SupportUrl : std::string());
    }
    std::fflush(stdout);
}

// The button the user picks; Exit when the input ends.
int ChooseButton(const ConsolePanel& panel, bool yes)
{
    const ConsoleButton& fallback = panel.buttons.back();
    if (yes) {
        std::printf("  -> %s\n", panel.buttons[panel.defaultButton].label);
        return panel.buttons[panel.defaultButton].msgId;
    }
    for (;;) {
        for (size_t i = 0; i < panel.buttons.size(); ++i)
            std::printf("  [%zu] %s\n", i + 1, panel.buttons[i].label);
        std::printf("> ");
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer))
            return fallback.msgId;
        const size_t n = std::strtoul(answer.c_str(), nullptr, 10);
        if (n >= 1 && n <= panel.buttons.size())
            return panel.buttons[n - 1].msgId;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;

    std::unique_ptr<platform::PlatformBackend> backend;
    {
        std::string error;
        backend = platform::CreatePlatformBackend(options.scenario.empty() ? platform::DeviceBackend::Linux
                                                                           : platform::DeviceBackend::Sim,
                                                  options.scenario, error);
        if (!backend) {
            std::fprintf(stderr, "qv-fwupdater: %s\n", error.c_str());
            return 2;
        }
    }
    try {
        ApplicationLog::CreateInstance(ApplicationLog::GetLogDirectory(options.configFile),
                                       ApplicationLog::GetLogFileName(options.configFile));
    } catch (...) {
        // Without a log the run goes on; the panels still tell the user.
    }

    MainDlgFields fields;
    EnglishStrings strings;
    DefaultControllerWork work;
    work.UseModuleBackend(backend.get());
    ModuleHostServices::SetProgressSink([](uint64_t done, uint64_t total) {
        std::printf("\r  Writing firmware: %3u%%", total != 0 ? static_cast<unsigned>(done * 100 / total) : 0u);
        if (done == total)
            std::printf("\n");
        std::fflush(stdout);
    });

    auto window = std::make_shared<ConsoleWindow>(fields);
    const uintptr_t handle = platform::WindowChannelRegistry::Register(window);
    int lastResult = 0;
    {
        CUpdateController controller(fields, work, strings);
        controller.SetChannelInfo(handle, platform::ModuleDirectory().string(), options.configFile.string(),
                                  static_cast<uint32_t>(::gettid()));
        window->ForwardTo(&controller);
        ControllerThread thread(controller, [&window] { window->Stopped(); });

        for (;;) {
            const ConsoleWindow::Event event = window->Next();
            if (event.stopped)
                break;
            if (event.panel == kPanelUpdateComplete)
                lastResult = event.result;
            const ConsolePanel* panel = FindConsolePanel(event.panel);
            if (panel == nullptr)
                continue;
            ShowPanel(event, *panel);
            if (!panel->buttons.empty()) {
                CQvFwUpdMsg* msg = CQvFwUpdMsg::CreateMsgFromId(ChooseButton(*panel, options.yes));
                if (msg != nullptr && !controller.PostMsg(msg))
                    CQvFwUpdMsg::DeleteRecord(msg);
            }
        }
        (void)thread.Join();
        window->ForwardTo(nullptr);
    }
    platform::WindowChannelRegistry::Unregister(handle);
    ModuleHostServices::SetProgressSink({});
    return lastResult == static_cast<int>(kResultUpdateSucceeded) ? 0 : 1;
}
