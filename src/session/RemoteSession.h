// The session of a window that does not run as root: the updater runs in a
// back end started through a launcher that makes it root (pkexec, with our
// polkit action), and the two speak the JSON-lines protocol over its
// standard input and output. Events arrive exactly as from the session in
// this process; what only a remote session meets is turned into panels the
// window already has:
// - the launcher ends with 126 or 127 before the back end said hello
//   (authentication dismissed or refused): the Not-admin panel;
// - the back end ends, or writes a line that is no event, before its
//   "stopped" event: the closing panel with kResultBackEndLost.
// Either panel waits for Exit, and then the session stops. Nothing here ever
// waits for a back end that has stopped answering, and the back end is never
// signalled: it may be writing a drive's firmware. Its input closing is
// Exit to it.
#pragma once

#include "platform/Process.h"
#include "session/JsonProtocol.h"
#include "session/Session.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class RemoteSession final : public Session {
public:
    struct Options {
        // Run with the back end's path and arguments after it; looked up in
        // PATH when it has no slash. Empty: the back end is started itself.
        std::filesystem::path launcher = "pkexec";
        std::filesystem::path backend;
        // Passed on as --config; empty for the back end's own configuration.
        std::filesystem::path configFile;
    };

    // The back end a window in programFolder starts: the installed one for an
    // installed window, the console program beside it (or in the build
    // tree's app folder) otherwise.
    static std::filesystem::path DefaultBackend(const std::filesystem::path& programFolder);

    explicit RemoteSession(Options options);
    // Stops listening and closes the back end's input; never waits for a
    // back end that goes on running.
    ~RemoteSession() override;
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    void SetEventNotify(std::function<void()> notify) override;
    // Starts the launcher; a launcher that cannot be started shows the
    // closing panel like a back end that ended.
    void Start() override;
    SessionEvent Next() override;
    std::optional<SessionEvent> TryNext() override;
    // A button command to the back end. False for a message that is no
    // button of the protocol, and once the back end has ended.
    bool PostToController(int msgId) override;
    // The exit command; on the panels shown for a back end that ended, the
    // end of the session.
    bool PostExitToController() override;
    // The unlock button, and the back end's answer.
    UnlockCheck CheckUnlock() override;
    // The revision the wrong-level panel came with, else the back end's
    // answer; empty when there is none.
    std::string CurrentFirmwareRevision() override;
    // Stops listening, closes the back end's input and waits for the reader;
    // the back end's exit status, or 1 when it was not seen to end.
    int Join() override;

private:
    void Read();
    // False for a line that is no event.
    bool HandleLine(const std::string& line);
    // After the output ended or went wrong: the panel the window shows.
    void OutputEnded(bool broken);
    // Under the lock.
    void Queue(SessionEvent event);
    void QueueBackEndLost();
    void QueueStopped();
    // Exit on a panel shown for a back end that is gone: the session stops.
    bool EndedByExit();
    bool Send(const std::string& line);
    // Sends a command carrying `id` and waits for the event answering it;
    // nullopt when the back end is gone first.
    std::optional<json_protocol::Event> Ask(const std::string& line, const std::string& id);
    void StopReading();

    Options m_options;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<SessionEvent> m_events;
    std::function<void()> m_notify;

    platform::Process m_backEnd;
    // Raised when the window stops listening: the reader gives up at once.
    platform::StopSignal m_stop;
    std::thread m_reader;

    bool m_hello = false;
    bool m_stoppedEvent = false;
    // The back end is gone or no longer listened to; commands are not sent.
    bool m_gone = false;
    // The panel shown for a back end that is gone waits for Exit.
    bool m_waitingForExit = false;
    bool m_stopQueued = false;
    SessionEvent m_lastPanel;
    std::optional<std::string> m_lastRevision;
    std::map<std::string, json_protocol::Event> m_answers; // by the command's id
    unsigned m_nextId = 0;
    std::optional<platform::ExitStatus> m_exitStatus;
};
