// The back end as the window and scripts start it: `qv-fwupdater --json`
// as a real process with pipes on its standard input and output, read an
// event at a time and answered a command at a time.
#pragma once

#include "AppRun.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

extern char** environ;

namespace app_tests {

class JsonRun {
public:
    // `args` follow --json; the environment is AppRun's (own lock, data
    // folder, English).
    JsonRun(const testing_support::TempDir& dir, const std::filesystem::path& program, const std::string& args)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        const std::string command = "exec env QV_RUNTIME_DIR=" + Quoted(dir.Path()) +
                                    " QV_COMMON_APPDATA=" + Quoted(dir / "data") + " " + kEnglish + Quoted(program) +
                                    " --json " + args;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&m_pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("posix_spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }

    ~JsonRun()
    {
        CloseInput();
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }

    JsonRun(const JsonRun&) = delete;
    JsonRun& operator=(const JsonRun&) = delete;

    // The next line as text; nullopt at the end of the output. A generous
    // bound keeps a hung program from hanging the suite; it is no timing
    // check.
    std::optional<std::string> NextLine()
    {
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                m_transcript += line + "\n";
                return line;
            }
            pollfd fd{m_out, POLLIN, 0};
            if (::poll(&fd, 1, 120'000) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    // The next event; a line that is no JSON object is a failure of the
    // protocol and comes back as a null value.
    nlohmann::json Next()
    {
        const std::optional<std::string> line = NextLine();
        if (!line)
            return nlohmann::json();
        nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
        if (event.is_discarded() || !event.is_object() || !event.contains("event"))
            return nlohmann::json();
        return event;
    }

    // Events until one of `kind` (returned), skipping the others; null at
    // the end of the output.
    nlohmann::json NextOf(const std::string& kind)
    {
        for (nlohmann::json event = Next(); !event.is_null(); event = Next())
            if (event["event"] == kind)
                return event;
        return nlohmann::json();
    }

    // The next panel event that waits for an answer.
    nlohmann::json NextWaitingPanel()
    {
        for (nlohmann::json event = NextOf("panel"); !event.is_null(); event = NextOf("panel"))
            if (!event["buttons"].empty())
                return event;
        return nlohmann::json();
    }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        (void)!::write(m_in, text.data(), text.size());
    }

    void CloseInput()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }

    // The exit status once the program has ended.
    int Wait()
    {
        if (!m_status) {
            int raw = 0;
            ::waitpid(m_pid, &raw, 0);
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        return *m_status;
    }

    // Every line read so far, for failure messages.
    const std::string& Transcript() const { return m_transcript; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::string m_transcript;
    std::optional<int> m_status;
};

} // namespace app_tests
