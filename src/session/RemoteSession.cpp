#include "session/RemoteSession.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/ApplicationLog.h"
#include "framework/DisplayText.h"
#include "framework/MsgRecords.h"
#include "framework/ProgramException.h"
#include "platform/SystemPaths.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;
namespace jp = json_protocol;

namespace {

// An event line is a few kilobytes at most; one far longer is no event of
// ours, and is not kept in memory waiting for its end.
constexpr size_t kMaxEventLine = 1024 * 1024;
// The back end answers a question at once; one that has not answered in
// this time is taken as gone rather than hanging the window.
constexpr auto kAnswerWait = std::chrono::seconds(60);

void Log(const std::string& text)
{
    WriteLogIfOpen("RemoteSession - " + text);
}

std::string Shortened(const std::string& line)
{
    return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

std::string StatusText(const platform::ExitStatus& status)
{
    if (status.exited)
        return "exit status " + std::to_string(status.code);
    return "signal " + std::to_string(status.signal);
}

bool IsProgramFile(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    constexpr fs::perms anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && fs::is_regular_file(status) && (status.permissions() & anyExec) != fs::perms::none;
}

} // namespace

fs::path RemoteSession::DefaultBackend(const fs::path& programFolder)
{
    if (platform::LayoutOf(programFolder).installed)
        return platform::InstalledBackendPath();
    // A build tree: the console program beside the window, or in its own
    // folder of the tree.
    const fs::path beside = programFolder / "qv-fwupdater";
    const fs::path inTree = programFolder.parent_path() / "app" / "qv-fwupdater";
    if (!IsProgramFile(beside) && IsProgramFile(inTree))
        return inTree;
    return beside;
}

RemoteSession::RemoteSession(Options options) : m_options(std::move(options))
{
    if (!m_stop.Ok())
        throw ProgramException("RemoteSession::RemoteSession:pipe failed");
}

// The back end's handle closes its input and output, and reaps one that has
// ended; one that goes on (it may be writing firmware) is left to end by
// itself.
RemoteSession::~RemoteSession()
{
    StopReading();
}

void RemoteSession::SetEventNotify(std::function<void()> notify)
{
    std::lock_guard guard(m_lock);
    m_notify = std::move(notify);
}

void RemoteSession::Start()
{
    if (m_backEnd.IsStarted() || m_reader.joinable() || m_gone)
        throw ProgramException("RemoteSession::Start:started already");
    std::vector<std::string> args;
    if (!m_options.launcher.empty())
        args.push_back(m_options.launcher.string());
    args.push_back(m_options.backend.string());
    args.emplace_back("--json");
    if (!m_options.configFile.empty()) {
        args.emplace_back("--config");
        args.push_back(m_options.configFile.string());
    }
    std::string shown;
    for (const std::string& arg : args)
        shown += (shown.empty() ? "" : " ") + arg;

    // Its input is a socket so that a write after it has gone fails instead
    // of raising SIGPIPE in the window.
    platform::ProcessOptions how;
    how.captureOutput = true;
    how.connectInput = true;
    if (!m_backEnd.Start(args, how)) {
        const int error = errno;
        Log("*** SW_ERROR *** could not start " + shown + ": " + std::strerror(error));
        std::lock_guard guard(m_lock);
        m_gone = true;
        QueueBackEndLost();
        return;
    }
    Log("started " + shown);
    m_reader = std::thread([this] { Read(); });
}

void RemoteSession::Read()
{
    std::string buffer;
    bool broken = false;
    for (;;) {
        const platform::ReadStatus read = m_backEnd.ReadSome(buffer, m_stop);
        if (read == platform::ReadStatus::Stopped)
            return; // the window has gone: no panel for anyone
        if (read != platform::ReadStatus::Data)
            break;
        size_t start = 0;
        for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
            const std::string line = buffer.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && !HandleLine(line)) {
                broken = true;
                break;
            }
        }
        buffer.erase(0, start);
        if (!broken && buffer.size() > kMaxEventLine) {
            Log("*** SW_ERROR *** the back end wrote a line longer than " + std::to_string(kMaxEventLine) + " bytes");
            broken = true;
        }
        if (broken)
            break;
    }
    // A last line without its newline still counts.
    if (!broken && !buffer.empty() && !HandleLine(buffer))
        broken = true;
    OutputEnded(broken);
}

bool RemoteSession::HandleLine(const std::string& line)
{
    const std::optional<jp::Event> event = jp::ParseEvent(line, std::chrono::steady_clock::now());
    std::lock_guard guard(m_lock);
    if (!event) {
        Log("*** SW_ERROR *** the back end wrote a line that is no event: " + Shortened(line));
        return false;
    }
    if (!m_hello) {
        // A back end that cannot start says why before its hello.
        if (event->kind == jp::Event::Kind::Error) {
            Log("*** SW_ERROR *** the back end answered " + event->error.code + ": " + Shortened(event->error.message));
            return true;
        }
        if (event->kind != jp::Event::Kind::Hello) {
            Log("*** SW_ERROR *** the back end began with something else than hello: " + Shortened(line));
            return false;
        }
        if (event->protocol < 1 || event->protocol > jp::kVersion) {
            Log("*** SW_ERROR *** the back end speaks protocol " + std::to_string(event->protocol) +
                "; this window knows " + std::to_string(jp::kVersion));
            return false;
        }
        m_hello = true;
        return true;
    }
    switch (event->kind) {
    case jp::Event::Kind::Panel:
        m_lastPanel = event->session;
        m_lastPanel.fields = FieldsForDisplay(std::move(m_lastPanel.fields));
        m_lastRevision = event->extras.firmwareRevision;
        if (m_lastRevision)
            m_lastRevision = SanitizeForDisplay(*m_lastRevision);
        Queue(m_lastPanel);
        break;
    case jp::Event::Kind::Progress:
        // Reports faster than the window takes them fold into the newest.
        if (!m_events.empty() && m_events.back().kind == SessionEvent::Kind::Progress)
            m_events.back() = event->session;
        else
            Queue(event->session);
        break;
    case jp::Event::Kind::Waiting:
        Queue(event->session);
        break;
    case jp::Event::Kind::Error:
        Log("SW_WARNING the back end answered " + event->error.code + ": " + Shortened(event->error.message));
        [[fallthrough]];
    case jp::Event::Kind::Unlock:
    case jp::Event::Kind::FirmwareRevision:
        if (!event->id.empty()) {
            m_answers[event->id] = *event;
            m_changed.notify_all();
        }
        break;
    case jp::Event::Kind::Stopped:
        m_stoppedEvent = true;
        break;
    case jp::Event::Kind::Hello:
    case jp::Event::Kind::Chose:
    case jp::Event::Kind::Unknown:
        break;
    }
    return true;
}

void RemoteSession::OutputEnded(bool broken)
{
    bool stopped = false;
    {
        std::lock_guard guard(m_lock);
        stopped = m_stoppedEvent && !broken;
        // Gone after it said hello: the window says so at once, whatever
        // the back end does next.
        if (!stopped && (m_hello || broken)) {
            m_gone = true;
            QueueBackEndLost();
        }
    }
    // Exit to a back end still running: the run ends as its Exit ends it
    // (never in the middle of writing firmware).
    if (!stopped)
        m_backEnd.CloseInput();

    // Its status, without waiting for ever on one that goes on running.
    std::optional<platform::ExitStatus> status;
    for (;;) {
        status = m_backEnd.WaitFor(std::chrono::milliseconds(100));
        if (status || errno != ETIMEDOUT || m_stop.WaitFor(std::chrono::milliseconds(0)))
            break;
    }

    std::lock_guard guard(m_lock);
    if (status) {
        m_exitStatus = status;
        Log("the back end ended with " + StatusText(*status));
    }
    if (m_gone)
        return;
    m_gone = true;
    if (stopped) {
        QueueStopped();
        return;
    }
    // Nothing said: the launcher ended before the back end began. pkexec
    // ends with 126 when the user dismissed the authentication and 127 when
    // it was refused (or could not be asked).
    if (status && status->exited && (status->code == 126 || status->code == 127)) {
        Log("*** SW_ERROR *** authentication was not given; the back end did not start");
        SessionEvent panel;
        panel.panel = kPanelNotAdmin;
        m_waitingForExit = true;
        Queue(std::move(panel));
        return;
    }
    QueueBackEndLost();
}

void RemoteSession::Queue(SessionEvent event)
{
    m_events.push_back(std::move(event));
    m_changed.notify_all();
    if (m_notify)
        m_notify();
}

void RemoteSession::QueueBackEndLost()
{
    m_waitingForExit = true;
    m_changed.notify_all(); // a question waiting for its answer gets none
    // A closing panel already on show stays: the run had ended.
    if (m_lastPanel.kind == SessionEvent::Kind::Panel && m_lastPanel.panel == kPanelUpdateComplete)
        return;
    Log("*** SW_ERROR *** the back end ended before its closing panel");
    SessionEvent panel;
    panel.panel = kPanelUpdateComplete;
    panel.result = static_cast<int>(kResultBackEndLost);
    panel.fields = m_lastPanel.fields;
    m_lastPanel = panel;
    Queue(std::move(panel));
}

void RemoteSession::QueueStopped()
{
    if (m_stopQueued)
        return;
    m_stopQueued = true;
    SessionEvent stopped;
    stopped.kind = SessionEvent::Kind::Stopped;
    Queue(std::move(stopped));
}

bool RemoteSession::EndedByExit()
{
    std::lock_guard guard(m_lock);
    if (!m_waitingForExit)
        return false;
    QueueStopped();
    return true;
}

namespace {

SessionEvent Take(std::deque<SessionEvent>& events)
{
    SessionEvent event = std::move(events.front());
    events.pop_front();
    if (event.kind == SessionEvent::Kind::Stopped)
        events.push_back(event); // the end stays the end
    return event;
}

} // namespace

SessionEvent RemoteSession::Next()
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return !m_events.empty(); });
    return Take(m_events);
}

std::optional<SessionEvent> RemoteSession::TryNext()
{
    std::lock_guard guard(m_lock);
    if (m_events.empty())
        return std::nullopt;
    return Take(m_events);
}

bool RemoteSession::Send(const std::string& line)
{
    {
        std::lock_guard guard(m_lock);
        if (m_gone)
            return false;
    }
    // False when it is gone: the reader then sees its output end.
    return m_backEnd.Send(line + "\n");
}

bool RemoteSession::PostToController(int msgId)
{
    if (msgId == QV_FWMSG_APP_BTN_EXIT && EndedByExit())
        return true;
    const char* name = jp::ButtonName(msgId);
    if (name == nullptr || msgId == jp::kUnlockButton) {
        Log("SW_WARNING message " + std::to_string(msgId) + " is no button the back end takes");
        return false;
    }
    return Send(jp::ButtonCommandLine(msgId));
}

bool RemoteSession::PostExitToController()
{
    if (EndedByExit())
        return true;
    return Send(jp::CommandLine(jp::Command::Kind::Exit));
}

std::optional<jp::Event> RemoteSession::Ask(const std::string& line, const std::string& id)
{
    if (!Send(line))
        return std::nullopt;
    std::unique_lock guard(m_lock);
    if (!m_changed.wait_for(guard, kAnswerWait, [&] { return m_answers.count(id) != 0 || m_gone; })) {
        Log("*** SW_ERROR *** the back end did not answer: " + line);
        return std::nullopt;
    }
    const auto found = m_answers.find(id);
    if (found == m_answers.end())
        return std::nullopt;
    jp::Event answer = std::move(found->second);
    m_answers.erase(found);
    return answer;
}

Session::UnlockCheck RemoteSession::CheckUnlock()
{
    std::string id;
    {
        std::lock_guard guard(m_lock);
        id = std::to_string(++m_nextId);
    }
    const std::optional<jp::Event> answer = Ask(jp::ButtonCommandLine(jp::kUnlockButton, id), id);
    if (!answer)
        return UnlockCheck::Failed;
    // A refusal changed nothing: the panel stays as it is.
    if (answer->kind != jp::Event::Kind::Unlock)
        return UnlockCheck::StillLocked;
    return answer->unlock;
}

std::string RemoteSession::CurrentFirmwareRevision()
{
    std::string id;
    {
        std::lock_guard guard(m_lock);
        if (m_lastPanel.panel == kPanelWrongLevel && m_lastRevision)
            return *m_lastRevision;
        id = std::to_string(++m_nextId);
    }
    const std::optional<jp::Event> answer = Ask(jp::CommandLine(jp::Command::Kind::FirmwareRevision, id), id);
    return answer && answer->kind == jp::Event::Kind::FirmwareRevision ? SanitizeForDisplay(answer->revision)
                                                                       : std::string();
}

void RemoteSession::StopReading()
{
    m_stop.Raise();
    {
        std::lock_guard guard(m_lock);
        m_gone = true;
        m_changed.notify_all();
    }
    m_backEnd.CloseInput();
    if (m_reader.joinable())
        m_reader.join();
}

int RemoteSession::Join()
{
    StopReading();
    if (m_exitStatus && m_exitStatus->exited)
        return m_exitStatus->code;
    return 1;
}
