// This program's own standard streams, and waiting for input with a way out:
// a reader blocked on a stream gives up as soon as its stop signal is raised.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

// Raised once from any thread, it wakes whoever waits on it: a reader of a
// stream that must give up when its owner goes.
class StopSignal {
public:
    // Without the pipe it needs (out of descriptors), Ok() is false and
    // readers can only end with their stream.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool Ok() const { return m_fds[0] >= 0; }
    void Raise();
    // True when it is raised, or is raised within `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    // For waiting on it beside a stream, inside this layer.
    int WaitHandle() const { return m_fds[0]; }

private:
    int m_fds[2] = {-1, -1};
};

// The milliseconds left until deadline as poll() takes them: 0 once it has
// passed, rounded up so a wait never ends early, at most INT_MAX.
[[nodiscard]] int PollMillis(std::chrono::steady_clock::time_point deadline);

enum class ReadStatus {
    Data,    // something was appended
    Ended,   // the stream ended
    Stopped, // the stop signal was raised
    Failed,  // reading failed (errno set)
};

// Waits until descriptor fd has something to read or stop is raised, and
// appends what is there.
[[nodiscard]] ReadStatus ReadOrStop(int fd, std::string& output, const StopSignal& stop);

// The same for this program's standard input.
[[nodiscard]] ReadStatus ReadStandardInput(std::string& output, const StopSignal& stop);

// Writes all of text to standard output. False when nobody reads it any more
// (with SIGPIPE ignored; otherwise that signal ends the program first).
[[nodiscard]] bool WriteStandardOutput(std::string_view text);

// Whether standard output is a terminal (a progress line may then be
// redrawn in place).
[[nodiscard]] bool StandardOutputIsTerminal();

} // namespace platform
