// qv-fwupdater: the firmware updater on a console. The controller runs on its
// own thread exactly as behind the graphical window; this thread shows each
// panel as text and offers its buttons on standard input (or, with --yes,
// takes the default road). Exit status 0 only when the drive was updated.
//
//   qv-fwupdater [--json] [--yes] [--config FILE]
//
// With --json the session's events go out and its commands come in as JSON
// lines (docs/json-protocol.md): the window's back end, and the interface
// for scripts.
//
// Which drives it talks to (the real ones, or a simulated system) is the
// configuration's choice ("DeviceBackend", "SimScenario"), nobody else's.
#include "app/ConsolePanels.h"
#include "app/JsonFrontEnd.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/ApplicationLog.h"
#include "framework/DisplayText.h"
#include "framework/TextFormat.h"
#include "platform/Streams.h"
#include "platform/SystemPaths.h"
#include "session/UpdateSession.h"
#include "session/UpdaterApp.h"
#include "strings/TransferTexts.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Options {
    bool yes = false;
    bool json = false;
    std::filesystem::path configFile;
};

constexpr const char* kUsage =
    "usage: qv-fwupdater [--json] [--yes] [--config FILE]\n"
    "  --json         events and commands as JSON lines on standard output and input\n"
    "  --yes          answer every question with its default (unattended)\n"
    "  --config FILE  the configuration to use (default: Ref/UpdaterConfig.ini beside the program,\n"
    "                 or /etc/qv-fwupdater/UpdaterConfig.ini when installed)\n"
    "Exit status: 0 when the drive was updated, 1 otherwise, 2 for a usage error.\n";

// Nullopt to go on; otherwise the exit status.
std::optional<int> ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--yes") {
            options.yes = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--config" && i + 1 < argc) {
            options.configFile = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (options.configFile.empty())
        options.configFile = platform::LayoutOf(platform::ModuleDirectory()).ConfigFile();
    return std::nullopt;
}

// Progress of the firmware transfer: one line rewritten in place on a
// terminal, a line per tenth of the image otherwise (a log or a pipe).
class ProgressLine {
public:
    ProgressLine() : m_terminal(platform::StandardOutputIsTerminal()) {}

    // remainingMs: the session's estimate of the time left, -1 when unknown.
    void Show(uint64_t done, uint64_t total, int64_t remainingMs)
    {
        const unsigned percent = total != 0 ? static_cast<unsigned>(done * 100 / total) : 0u;
        const std::string line = WritingFirmwareText(done, total, remainingMs);
        if (m_terminal) {
            // Padded: a shorter line must cover the longer one before it.
            std::printf("\r  %-60s%s", line.c_str(), done >= total ? "\n" : "");
        } else if (percent / 10 != m_lastTenth || done == 0) {
            m_lastTenth = percent / 10;
            std::printf("  %s\n", line.c_str());
        }
        std::fflush(stdout);
    }

    // A step that reports nothing: the time so far and the most it may take,
    // rewritten each second on a terminal, every ten seconds otherwise.
    void StillWorking(std::chrono::steady_clock::duration elapsed, uint32_t longestMs, bool last)
    {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        const std::string line = StillWorkingText(seconds, longestMs);
        if (m_terminal) {
            std::printf("\r  %s%s", line.c_str(), last ? "\n" : "");
        } else {
            // A wait's first line resets what was printed; a line that
            // would repeat the one before it is left out.
            if (elapsed == std::chrono::steady_clock::duration::zero() && !last)
                m_stillPrinted = -1;
            if ((seconds % 10 == 0 || last) && seconds != m_stillPrinted) {
                std::printf("  %s\n", line.c_str());
                m_stillPrinted = seconds;
            }
        }
        std::fflush(stdout);
    }

private:
    bool m_terminal;
    unsigned m_lastTenth = 0;
    // Seconds of the last still-working line printed (not on a terminal).
    long long m_stillPrinted = -1;
};

// Offers the captions as numbered choices until the user answers one: its
// number from 1, or 0 when the input ends.
size_t AskChoice(const std::vector<std::string>& captions)
{
    for (;;) {
        for (size_t i = 0; i < captions.size(); ++i)
            std::printf("  [%zu] %s\n", i + 1, captions[i].c_str());
        std::printf("> ");
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer))
            return 0;
        const size_t n = std::strtoul(answer.c_str(), nullptr, 10);
        if (n >= 1 && n <= captions.size())
            return n;
    }
}

// While the module waits for something that reports nothing, a live line
// with the time so far, until the wait ends (or anything else happens,
// which is then handed back to be handled as usual).
std::optional<SessionEvent> WaitVisibly(UpdateSession& session, const SessionEvent& start, ProgressLine& progress)
{
    progress.StillWorking(std::chrono::steady_clock::duration::zero(), start.longestMs, false);
    auto shown = std::chrono::steady_clock::now();
    for (;;) {
        if (const std::optional<SessionEvent> next = session.TryNext()) {
            progress.StillWorking(std::chrono::steady_clock::now() - start.at, start.longestMs, true);
            if (next->kind != SessionEvent::Kind::Waiting)
                return next;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::chrono::steady_clock::now() - shown >= std::chrono::seconds(1)) {
            shown = std::chrono::steady_clock::now();
            progress.StillWorking(shown - start.at, start.longestMs, false);
        }
    }
}

// The button the user picks; Exit when the input ends.
int ChooseButton(const SessionEvent& event, const ConsolePanel& panel, bool yes)
{
    const ConsoleButton& fallback = panel.buttons.back();
    if (yes) {
        const ConsoleButton& chosen = UnattendedChoice(event, panel);
        std::printf("  -> %s\n", ButtonCaption(chosen).c_str());
        return chosen.msgId;
    }
    std::vector<std::string> captions;
    for (const ConsoleButton& button : panel.buttons)
        captions.push_back(ButtonCaption(button));
    const size_t n = AskChoice(captions);
    if (n == 0)
        return fallback.msgId;
    const ConsoleButton& chosen = panel.buttons[n - 1];
    if (chosen.confirmationId == nullptr)
        return chosen.msgId;
    // The window's check box: the button goes ahead only when confirmed.
    std::printf("  %s\n", ConsoleText(chosen.confirmationId).c_str());
    return AskChoice({ButtonCaption(chosen), ButtonCaption(fallback)}) == 1 ? chosen.msgId : fallback.msgId;
}

// The console as the program's main window: each panel printed, its
// buttons read from standard input.
class ConsoleFrontEnd final : public UpdaterApp::FrontEnd {
public:
    explicit ConsoleFrontEnd(const Options& options) : m_options(options) {}

    int RunMainWindow(const std::filesystem::path& programFolder, const std::filesystem::path& configFile) override
    {
        ProgressLine progress;
        int lastResult = 0;
        {
            UpdateSession session(programFolder, configFile);
            session.Start();
            std::string lastText;
            std::optional<SessionEvent> pending;
            for (;;) {
                const SessionEvent event = pending ? *std::exchange(pending, std::nullopt) : session.Next();
                if (event.kind == SessionEvent::Kind::Stopped)
                    break;
                if (event.kind == SessionEvent::Kind::Progress) {
                    progress.Show(event.done, event.total, event.remainingMs);
                    continue;
                }
                if (event.kind == SessionEvent::Kind::Waiting) {
                    if (event.longestMs != 0)
                        pending = WaitVisibly(session, event, progress);
                    continue;
                }
                if (event.panel == kPanelUpdateComplete)
                    lastResult = event.result;
                const ConsolePanel* panel = FindConsolePanel(event.panel);
                if (panel == nullptr)
                    continue;
                // A panel that comes again with nothing new (the controller
                // re-sends it while it works) is not printed twice.
                const std::string text =
                    ConsolePanelText(event, [&session] { return session.CurrentFirmwareRevision(); });
                if (text != lastText || !panel->buttons.empty()) {
                    // Whatever of a drive or a table reached the text, it
                    // cannot steer the terminal.
                    std::fputs(SanitizeForDisplay(text, LineBreaks::Keep).c_str(), stdout);
                    std::fflush(stdout);
                    lastText = text;
                }
                if (!panel->buttons.empty()) {
                    int msgId = ChooseButton(event, *panel, m_options.yes);
                    while (msgId == kCheckLockButton) {
                        const UpdateSession::UnlockCheck check = session.CheckUnlock();
                        if (check != UpdateSession::UnlockCheck::StillLocked)
                            break;
                        std::printf("  %s\n", ConsoleText("CONSOLE_LABEL_STILLLOCKED").c_str());
                        msgId = ChooseButton(event, *panel, m_options.yes);
                    }
                    if (msgId != kCheckLockButton)
                        (void)session.PostToController(msgId);
                }
            }
            (void)session.Join();
        }
        return lastResult == static_cast<int>(kResultUpdateSucceeded) ? 0 : 1;
    }

    void ShowErrorBox(const std::string& text) override { std::fprintf(stderr, "qv-fwupdater: %s\n", text.c_str()); }

private:
    const Options& m_options;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const std::optional<int> status = ParseOptions(argc, argv, options))
        return *status;

    ConsoleFrontEnd console(options);
    JsonFrontEnd json(options.yes);
    UpdaterApp app(options.json ? static_cast<UpdaterApp::FrontEnd&>(json) : console, platform::ModuleDirectory(),
                   options.configFile);
    return app.Run();
}
