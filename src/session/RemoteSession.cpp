#include "session/RemoteSession.h"

#include "controller/PanelNumbers.h"
#include "controller/ResultCodes.h"
#include "framework/ApplicationLog.h"
#include "framework/DisplayText.h"
#include "framework/MsgRecords.h"
#include "framework/ProgramException.h"
#include "platform/SystemPaths.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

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

std::string StatusText(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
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
    if (::access(beside.c_str(), X_OK) != 0 && ::access(inTree.c_str(), X_OK) == 0)
        return inTree;
    return beside;
}

RemoteSession::RemoteSession(Options options) : m_options(std::move(options))
{
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        throw ProgramException("RemoteSession::RemoteSession:pipe failed");
}

RemoteSession::~RemoteSession()
{
    StopReading();
    CloseFd(m_toBackEnd);
    CloseFd(m_stopPipe[0]);
    CloseFd(m_stopPipe[1]);
    // A back end that goes on (it may be writing firmware) is left to end by
    // itself; one that has ended is not left a zombie.
    if (m_pid > 0)
        (void)::waitpid(m_pid, nullptr, WNOHANG);
}

void RemoteSession::SetEventNotify(std::function<void()> notify)
{
    std::lock_guard guard(m_lock);
    m_notify = std::move(notify);
}

void RemoteSession::Start()
{
    if (m_pid > 0 || m_reader.joinable() || m_gone)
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
    std::vector<char*> argv;
    std::string shown;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
        shown += (shown.empty() ? "" : " ") + arg;
    }
    argv.push_back(nullptr);

    // Its input is a socket so that a write after it has gone fails instead
    // of raising SIGPIPE in the window.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int error = 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        error = errno;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        error = ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    CloseFd(in[1]);
    CloseFd(out[1]);
    if (error != 0) {
        m_pid = -1;
        CloseFd(in[0]);
        CloseFd(out[0]);
        Log("*** SW_ERROR *** could not start " + shown + ": " + std::strerror(error));
        std::lock_guard guard(m_lock);
        m_gone = true;
        QueueBackEndLost();
        return;
    }
    Log("started " + shown);
    m_toBackEnd = in[0];
    m_reader = std::thread([this, fd = out[0]] { Read(fd); });
}

void RemoteSession::Read(int fd)
{
    std::string buffer;
    char chunk[4096];
    bool broken = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0) {
            ::close(fd); // the window has gone: no panel for anyone
            return;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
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
    ::close(fd);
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
    if (!stopped && m_toBackEnd >= 0)
        (void)::shutdown(m_toBackEnd, SHUT_WR);

    // Its status, without waiting for ever on one that goes on running.
    std::optional<int> status;
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(m_pid, &raw, WNOHANG);
        if (done == m_pid) {
            status = raw;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        pollfd stop{m_stopPipe[0], POLLIN, 0};
        if (::poll(&stop, 1, 100) > 0)
            break;
    }

    std::lock_guard guard(m_lock);
    if (status) {
        m_pid = -1;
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
    if (status && WIFEXITED(*status) && (WEXITSTATUS(*status) == 126 || WEXITSTATUS(*status) == 127)) {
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
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(m_toBackEnd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // gone: the reader sees its output end
        sent += static_cast<size_t>(n);
    }
    return true;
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
    if (m_stopPipe[1] >= 0) {
        const char byte = 0;
        (void)!::write(m_stopPipe[1], &byte, 1);
    }
    {
        std::lock_guard guard(m_lock);
        m_gone = true;
        m_changed.notify_all();
    }
    if (m_toBackEnd >= 0)
        (void)::shutdown(m_toBackEnd, SHUT_WR);
    if (m_reader.joinable())
        m_reader.join();
}

int RemoteSession::Join()
{
    StopReading();
    if (m_exitStatus && WIFEXITED(*m_exitStatus))
        return WEXITSTATUS(*m_exitStatus);
    return 1;
}
