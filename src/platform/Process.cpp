/*
 * Wraps one child started with posix_spawn. Start creates it with an optional pipe for its output
 * and socket for its input, and the wait, read, send and kill calls then work on the process id
 * and descriptors it keeps. The child is reaped at most once, by Wait, WaitFor or Release, and
 * m_reaped then stops Kill and Release from touching an id that may already belong to another
 * process. RunProgram chains Start, ReadOutput and WaitFor under one deadline.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The waitpid calls here pass no WUNTRACED, so a status is either an exit or a signal; for a
// signal, exited stays false and code stays -1.
ExitStatus Translate(int raw)
{
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

Process::~Process()
{
    Release();
}

// The members start from their defaults, so the Release inside the assignment has nothing to
// close.
Process::Process(Process&& other) noexcept
{
    *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        Release();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidFd = std::exchange(other.m_pidFd, -1);
        m_outputFd = std::exchange(other.m_outputFd, -1);
        m_inputFd = std::exchange(other.m_inputFd, -1);
        m_reaped = std::exchange(other.m_reaped, false);
        m_status = std::exchange(other.m_status, std::nullopt);
    }
    return *this;
}

void Process::Release()
{
    CloseFd(m_outputFd);
    CloseFd(m_inputFd);
    CloseFd(m_pidFd);
    // WNOHANG reaps a child that has already ended and leaves a running one alone; an id that was
    // already reaped is never waited for again.
    if (m_pid > 0 && !m_reaped) {
        int raw = 0;
        (void)::waitpid(m_pid, &raw, WNOHANG);
    }
    m_pid = -1;
    m_reaped = false;
    m_status.reset();
}

bool Process::Start(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    if (argv.empty() || argv.front().empty()) {
        errno = EINVAL;
        return false;
    }
    // Comes after the argument check, so a bad argv leaves the current process untouched;
    // otherwise any earlier process is let go before the new one starts.
    Release();

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    // The child starts with default signal handling and nothing blocked,
    // whatever this process ignores or blocks for its own threads.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    int inputFds[2] = {-1, -1};
    if (options.connectInput) {
        // CLOEXEC keeps our end out of the child; the dup2 copy onto standard input has no
        // CLOEXEC, so only that copy survives the exec.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputFds) != 0)
            return false;
        posix_spawn_file_actions_adddup2(&setup.actions, inputFds[1], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    int pipeFds[2] = {-1, -1};
    if (options.captureOutput) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            const int err = errno;
            // The input socket, if one was made, is closed again so a failed start leaves no
            // descriptors behind; errno is kept across the closes.
            CloseFd(inputFds[0]);
            CloseFd(inputFds[1]);
            errno = err;
            return false;
        }
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], STDOUT_FILENO);
    }
    if (options.discardErrors)
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());

    pid_t pid = -1;
    const bool searchPath = argv.front().find('/') == std::string::npos;
    const int rc = searchPath ? ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ)
                              : ::posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    // The parent drops the child's ends at once; while it still held the pipe's write end,
    // ReadOutput would never see end of file.
    CloseFd(pipeFds[1]);
    CloseFd(inputFds[1]);
    if (rc != 0) {
        CloseFd(pipeFds[0]);
        CloseFd(inputFds[0]);
        errno = rc;
        return false;
    }
    m_pid = pid;
    m_outputFd = pipeFds[0];
    m_inputFd = inputFds[0];
    // Without pidfd support this stays -1, and WaitFor falls back to polling waitpid.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    m_pidFd = fd >= 0 ? static_cast<int>(fd) : -1;
    return true;
}

std::optional<ExitStatus> Process::Wait()
{
    if (m_status || m_pid <= 0)
        return m_status;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &raw, 0);
    } while (r < 0 && errno == EINTR);
    // A failed waitpid other than EINTR, such as ECHILD, returns nullopt with errno set and leaves
    // the process unreaped.
    if (r != m_pid)
        return std::nullopt;
    m_reaped = true;
    m_status = Translate(raw);
    return m_status;
}

std::optional<ExitStatus> Process::WaitFor(std::chrono::milliseconds timeout)
{
    if (m_status || m_pid <= 0)
        return m_status;
    const auto deadline = Clock::now() + timeout;
    if (m_pidFd >= 0) {
        for (;;) {
            // A pidfd becomes readable when the process ends, so poll waits for either the end or
            // the deadline; the blocking Wait then only collects the status.
            pollfd p{m_pidFd, POLLIN, 0};
            const int n = ::poll(&p, 1, PollMillis(deadline));
            if (n > 0)
                return Wait();
            if (n == 0)
                errno = ETIMEDOUT;
            // An interrupted poll tries again against the same deadline, so signals do not stretch
            // the timeout.
            if (n == 0 || errno != EINTR)
                return std::nullopt;
        }
    }
    // Kernels without pidfd: look again every few milliseconds.
    for (;;) {
        int raw = 0;
        const pid_t r = ::waitpid(m_pid, &raw, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            m_status = Translate(raw);
            return m_status;
        }
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool Process::Kill(int signal)
{
    // Until it is reaped the process id cannot be handed to anyone else.
    if (m_pid <= 0 || m_reaped)
        return false;
    return ::kill(m_pid, signal) == 0;
}

bool Process::ReadOutput(std::string& output, std::chrono::milliseconds timeout)
{
    // Nothing captured, or output already closed, counts as fully read.
    if (m_outputFd < 0)
        return true;
    const auto deadline = Clock::now() + timeout;
    char buf[4096];
    for (;;) {
        pollfd p{m_outputFd, POLLIN, 0};
        const int n = ::poll(&p, 1, PollMillis(deadline));
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A read of 0 means the program closed its output; the descriptor is closed so the next
        // call returns true at once.
        const ssize_t got = ::read(m_outputFd, buf, sizeof buf);
        if (got > 0) {
            output.append(buf, static_cast<size_t>(got));
        } else if (got == 0) {
            CloseFd(m_outputFd);
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

ReadStatus Process::ReadSome(std::string& output, const StopSignal& stop)
{
    if (m_outputFd < 0)
        return ReadStatus::Ended;
    const ReadStatus read = ReadOrStop(m_outputFd, output, stop);
    if (read != ReadStatus::Data) {
        // errno is saved because close may change it, so the caller sees the reason ReadOrStop
        // gave.
        const int err = errno;
        CloseFd(m_outputFd);
        errno = err;
    }
    return read;
}

bool Process::Send(std::string_view text)
{
    if (m_inputFd < 0) {
        errno = EBADF;
        return false;
    }
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(m_inputFd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A send that returned 0 would loop forever, so it counts as failure; MSG_NOSIGNAL makes a
        // closed peer give EPIPE instead of a signal.
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void Process::CloseInput()
{
    // Shut down, not closed: a send on another thread must never meet a
    // descriptor number that has been handed out again.
    if (m_inputFd >= 0)
        (void)::shutdown(m_inputFd, SHUT_WR);
}

bool RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, RunResult& result,
                ProcessOptions options)
{
    // Output is always captured here, whatever the caller passed, and result is reset so no
    // earlier output leaks in.
    options.captureOutput = true;
    result = RunResult{};
    Process process;
    if (!process.Start(argv, options))
        return false;
    const auto deadline = Clock::now() + timeout;
    const bool drained = process.ReadOutput(result.output, timeout);
    std::optional<ExitStatus> status;
    // Reading and waiting share one deadline: with a 1000 ms timeout and 300 ms spent reading,
    // WaitFor gets about 700 ms, and never less than 0.
    if (drained)
        status =
            process.WaitFor(std::max(std::chrono::milliseconds(0),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
    if (!status) {
        // A wait that fails after a complete read is reported as ETIMEDOUT. The process is killed
        // and waited for so no zombie is left, and the output read so far stays in result.
        const int err = drained ? ETIMEDOUT : errno;
        process.Kill();
        (void)process.Wait();
        errno = err;
        return false;
    }
    result.status = *status;
    return true;
}

} // namespace platform
