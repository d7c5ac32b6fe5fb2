#include "app/JsonFrontEnd.h"

#include "app/ConsolePanels.h"
#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/MsgRecords.h"
#include "platform/Streams.h"
#include "session/JsonProtocol.h"
#include "session/UpdateSession.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>
#include <variant>

namespace jp = json_protocol;

namespace {

// The protocol's number for a console button.
int ProtocolButton(const ConsoleButton& button)
{
    return button.msgId == kCheckLockButton ? jp::kUnlockButton : button.msgId;
}

} // namespace

JsonFrontEnd::JsonFrontEnd(bool yes) : m_yes(yes)
{
    // A reader that went away must not kill the back end, least of all
    // while it writes a drive's firmware: writes to a closed pipe fail and
    // the run goes on to its end.
    std::signal(SIGPIPE, SIG_IGN);
}

void JsonFrontEnd::Write(const std::string& line)
{
    // A reader that went away gets nothing more; the run goes on.
    (void)platform::WriteStandardOutput(line + "\n");
}

void JsonFrontEnd::ShowErrorBox(const std::string& text)
{
    std::lock_guard guard(m_lock);
    Write(jp::ErrorLine({"fatal", text, {}}));
    std::fprintf(stderr, "qv-fwupdater: %s\n", text.c_str());
}

void JsonFrontEnd::ShowPanel(Session& session, const SessionEvent& event)
{
    const ConsolePanel* panel = FindConsolePanel(event.panel);
    jp::PanelExtras extras;
    std::optional<std::string> revision;
    if (event.panel == kPanelWrongLevel)
        revision = session.CurrentFirmwareRevision();
    if (panel != nullptr) {
        for (const ConsoleButton& button : panel->buttons)
            extras.buttons.push_back(ProtocolButton(button));
        if (!panel->buttons.empty())
            extras.defaultButton = ProtocolButton(UnattendedChoice(event, *panel));
        extras.text = ConsolePanelText(event, [&revision] { return revision.value_or(std::string()); });
    }
    extras.firmwareRevision = revision;

    std::lock_guard guard(m_lock);
    Write(jp::PanelLine(event, extras));
    m_offered = extras.buttons;
    if (m_offered.empty())
        return;
    if (m_yes) {
        Write(jp::ChoseLine(*extras.defaultButton));
        m_offered.clear();
        (void)session.PostToController(*extras.defaultButton);
    } else if (m_inputEnded) {
        // Nobody will answer: the panel is left as its Exit leaves it.
        m_offered.clear();
        (void)session.PostExitToController();
    }
}

int JsonFrontEnd::RunMainWindow(const std::filesystem::path& programFolder, const std::filesystem::path& configFile)
{
    std::optional<int> lastResult;
    {
        std::lock_guard guard(m_lock);
        Write(jp::HelloLine());
    }
    {
        UpdateSession session(programFolder, configFile);
        platform::StopSignal stop;
        session.Start();
        std::thread reader;
        if (!m_yes)
            reader = std::thread([this, &session, &stop] { ReadCommands(session, stop); });
        for (;;) {
            const SessionEvent event = session.Next();
            if (event.kind == SessionEvent::Kind::Stopped)
                break;
            if (event.kind == SessionEvent::Kind::Waiting) {
                std::lock_guard guard(m_lock);
                Write(jp::WaitingLine(event));
                continue;
            }
            if (event.kind == SessionEvent::Kind::Progress) {
                std::lock_guard guard(m_lock);
                Write(jp::ProgressLine(event, std::chrono::steady_clock::now()));
                continue;
            }
            if (event.panel == kPanelUpdateComplete)
                lastResult = event.result;
            ShowPanel(session, event);
        }
        {
            std::lock_guard guard(m_lock);
            m_stopped = true;
            m_offered.clear();
        }
        if (reader.joinable()) {
            stop.Raise();
            reader.join();
        }
        (void)session.Join();
    }
    const int status = lastResult == static_cast<int>(kResultUpdateSucceeded) ? 0 : 1;
    std::lock_guard guard(m_lock);
    Write(jp::StoppedLine(lastResult, status));
    return status;
}

void JsonFrontEnd::ReadCommands(Session& session, const platform::StopSignal& stop)
{
    std::string line;
    bool skipping = false; // the rest of an over-long line
    std::string buffer;
    for (;;) {
        buffer.clear();
        const platform::ReadStatus read = platform::ReadStandardInput(buffer, stop);
        if (read == platform::ReadStatus::Stopped)
            return;
        if (read != platform::ReadStatus::Data)
            break;
        for (const char c : buffer) {
            if (c == '\n') {
                if (!skipping && !line.empty())
                    HandleCommand(session, line);
                line.clear();
                skipping = false;
            } else if (!skipping) {
                line.push_back(c);
                if (line.size() > jp::kMaxLineLength) {
                    HandleCommand(session, line); // answered as too long
                    line.clear();
                    skipping = true;
                }
            }
        }
    }
    // A last line without its newline still counts.
    if (!skipping && !line.empty())
        HandleCommand(session, line);
    InputEnded(session);
}

void JsonFrontEnd::InputEnded(Session& session)
{
    std::lock_guard guard(m_lock);
    m_inputEnded = true;
    if (m_stopped)
        return;
    // The end of the input is Exit, as the console takes it. A panel that
    // waits is left now; while the controller works, Exit either ends the
    // run or is ignored (the firmware is being written), and the next panel
    // that waits is left when it comes.
    m_offered.clear();
    (void)session.PostExitToController();
}

void JsonFrontEnd::HandleCommand(Session& session, const std::string& line)
{
    const std::variant<jp::Command, jp::CommandError> parsed = jp::ParseCommand(line);
    std::unique_lock guard(m_lock);
    if (const auto* error = std::get_if<jp::CommandError>(&parsed)) {
        Write(jp::ErrorLine(*error));
        return;
    }
    const jp::Command& command = std::get<jp::Command>(parsed);
    if (m_stopped) {
        Write(jp::ErrorLine({"not-now", "the run has ended", command.id}));
        return;
    }
    switch (command.kind) {
    case jp::Command::Kind::Exit:
        m_offered.clear();
        (void)session.PostExitToController();
        return;
    case jp::Command::Kind::FirmwareRevision:
        // Only while the controller waits for the user: it uses the drive
        // itself otherwise.
        if (m_offered.empty()) {
            Write(jp::ErrorLine({"not-now", "the drive is asked only while a panel waits for an answer", command.id}));
            return;
        }
        Write(jp::FirmwareRevisionLine(session.CurrentFirmwareRevision(), command.id));
        return;
    case jp::Command::Kind::Button:
        break;
    }
    if (std::find(m_offered.begin(), m_offered.end(), command.button) == m_offered.end()) {
        Write(jp::ErrorLine({"not-offered",
                             std::string("the panel on show does not offer ") + jp::ButtonName(command.button),
                             command.id}));
        return;
    }
    if (command.button == jp::kUnlockButton) {
        // Still locked keeps the panel and its buttons.
        const Session::UnlockCheck check = session.CheckUnlock();
        if (check != Session::UnlockCheck::StillLocked)
            m_offered.clear();
        Write(jp::UnlockLine(check, command.id));
        return;
    }
    // One answer per panel: a second click waits for the next panel.
    m_offered.clear();
    if (command.button == QV_FWMSG_APP_BTN_EXIT)
        (void)session.PostExitToController();
    else
        (void)session.PostToController(command.button);
}
