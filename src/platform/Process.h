// Starting other programs: an argument vector handed to the program as it is,
// never through a shell, so no argument can be read as a command.
#pragma once

#include "platform/Streams.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// How a program ended.
struct ExitStatus {
    bool exited = false; // true: it called exit() and `code` holds the code
    int code = -1;
    int signal = 0; // otherwise the signal that ended it
    bool Succeeded() const { return exited && code == 0; }
};

struct ProcessOptions {
    // Standard output goes into a pipe that ReadOutput drains; otherwise it
    // is the caller's.
    bool captureOutput = false;
    // Standard error goes to /dev/null, for tools that chatter on failure.
    bool discardErrors = false;
    // The folder the program starts in; empty: the caller's.
    std::filesystem::path workingDirectory;
    // Standard input is a socket the caller writes with Send, instead of
    // /dev/null: a write after the program has gone fails instead of
    // raising SIGPIPE in the caller.
    bool connectInput = false;
};

class Process {
public:
    Process() = default;
    // Reaps the program when it has already ended. A program still running
    // is left to run, as closing a process handle leaves it.
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts argv[0] with the arguments argv; a name without "/" is looked up
    // in PATH. Standard input is /dev/null. False with errno set (ENOENT,
    // EACCES, ENOEXEC, ...) when the program could not be started; the
    // reason is known here, not only later from the exit code.
    [[nodiscard]] bool Start(const std::vector<std::string>& argv, const ProcessOptions& options = {});

    bool IsStarted() const { return m_pid > 0; }
    pid_t Id() const { return m_pid; }

    // Waits for the end of the program. Nullopt when nothing was started.
    [[nodiscard]] std::optional<ExitStatus> Wait();
    // Waits at most `timeout`; nullopt when the program still runs then
    // (errno ETIMEDOUT) or cannot be waited for (another errno).
    [[nodiscard]] std::optional<ExitStatus> WaitFor(std::chrono::milliseconds timeout);
    // Sends a signal (SIGKILL unless told) to a program not yet reaped.
    bool Kill(int signal = SIGKILL);

    // Appends the captured standard output until the program closes it.
    // False when the deadline passes first (errno ETIMEDOUT) or reading
    // fails; what arrived so far is kept.
    [[nodiscard]] bool ReadOutput(std::string& output, std::chrono::milliseconds timeout);
    // Waits for the captured output and appends what is there. Unless it
    // returns Data, the output is closed: a program that writes on gets
    // EPIPE rather than filling a pipe nobody reads. Safe from one reading
    // thread while another sends.
    [[nodiscard]] ReadStatus ReadSome(std::string& output, const StopSignal& stop);

    // With connectInput: writes all of text to the program's input. False
    // when the program no longer reads it (or there is no such input).
    [[nodiscard]] bool Send(std::string_view text);
    // With connectInput: the program reads the end of its input. Safe from
    // any thread, also while another sends; sending fails afterwards.
    void CloseInput();

private:
    void Release();

    pid_t m_pid = -1;
    int m_pidFd = -1;    // to wait with a time-out without polling
    int m_outputFd = -1; // read end of the standard output pipe
    int m_inputFd = -1;  // our end of the standard input socket
    bool m_reaped = false;
    std::optional<ExitStatus> m_status;
};

struct RunResult {
    ExitStatus status;
    std::string output;
};

// Runs a program to its end and collects its standard output. False with
// errno set when it cannot be started, or when it has not finished within
// `timeout` (ETIMEDOUT: it is then killed and reaped).
[[nodiscard]] bool RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              RunResult& result, ProcessOptions options = {});

} // namespace platform
