/*
 * Stop-aware waiting built on a pipe. Raise writes a byte that is never drained, so StopSignal's
 * read end stays readable after any raise. WaitFor and ReadOrStop poll that read end, alone or
 * beside a stream, and return at once. PollMillis turns a deadline into a poll time-out, so a
 * retry after EINTR waits only for the time left.
 */
#include "platform/Streams.h"

#include "platform/FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

StopSignal::StopSignal()
{
    // On failure both ends are -1: Ok() is false, Raise writes nothing and WaitFor returns false
    // at once.
    if (::pipe2(m_fds, O_CLOEXEC) != 0)
        m_fds[0] = m_fds[1] = -1;
}

StopSignal::~StopSignal()
{
    for (const int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void StopSignal::Raise()
{
    // The byte stays unread, so every later wait sees it at once.
    const char byte = 0;
    if (m_fds[1] >= 0)
        (void)!::write(m_fds[1], &byte, 1);
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) const
{
    if (m_fds[0] < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd p{m_fds[0], POLLIN, 0};
        const int n = ::poll(&p, 1, PollMillis(deadline));
        if (n >= 0 || errno != EINTR)
            return n > 0;
    }
}

int PollMillis(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up, so 1.2 ms left gives 2; a passed deadline gives 0, a poll that does not block.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

ReadStatus ReadOrStop(int fd, std::string& output, const StopSignal& stop)
{
    char buf[4096];
    for (;;) {
        // A stop signal without its pipe (-1) is left out by poll.
        pollfd p[2] = {{fd, POLLIN, 0}, {stop.WaitHandle(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return ReadStatus::Failed;
        }
        // The stop wins when both are ready, and any waiting data stays unread.
        if (p[1].revents != 0)
            return ReadStatus::Stopped;
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            output.append(buf, static_cast<size_t>(got));
            return ReadStatus::Data;
        }
        // EAGAIN on a non-blocking descriptor goes back to poll instead of failing.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return got == 0 ? ReadStatus::Ended : ReadStatus::Failed;
    }
}

ReadStatus ReadStandardInput(std::string& output, const StopSignal& stop)
{
    return ReadOrStop(STDIN_FILENO, output, stop);
}

bool WriteStandardOutput(std::string_view text)
{
    return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

bool StandardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) != 0;
}

} // namespace platform
