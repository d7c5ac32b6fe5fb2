/*
 * Listens on a loopback port chosen by the kernel and serves one connection at a time on a
 * background thread. Run waits on both the listening socket and a wake pipe. Answer reads the
 * request head, sends the fixed bytes and ends the connection in the chosen Ending. The destructor
 * writes to the pipe, which both waits watch, then joins the thread before closing held sockets,
 * so m_held is only touched by one thread at a time.
 */
#include "support/RawSocketServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Port 0 lets the kernel choose, and getsockname reads the chosen port back. A backlog of 0 skips
// listen, leaving a socket that is bound but refuses connections.
int ListenOnLoopback(int& port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a closed peer into a false
// result rather than SIGPIPE.
bool SendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// If pipe2 fails, the listening socket is closed here, because the destructor does not run when
// the constructor throws.
RawSocketServer::RawSocketServer(std::string reply, Ending ending) : m_reply(std::move(reply)), m_ending(ending)
{
    m_listenFd = ListenOnLoopback(m_port, 16);
    if (::pipe2(m_wakeFds, O_CLOEXEC) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("pipe failed");
    }
    m_thread = std::thread([this] { Run(); });
}

RawSocketServer::~RawSocketServer()
{
    // The byte is never read, so the pipe stays readable and every later poll on it sees the stop.
    const char stop = 's';
    (void)!::write(m_wakeFds[1], &stop, 1);
    m_thread.join();
    for (int fd : m_held)
        ::close(fd);
    ::close(m_listenFd);
    ::close(m_wakeFds[0]);
    ::close(m_wakeFds[1]);
}

std::string RawSocketServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void RawSocketServer::Run()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        // A failed accept simply goes back to waiting.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        Answer(fd);
    }
}

void RawSocketServer::Answer(int fd)
{
    // Read the request head first, so the client sees its request taken.
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the head, waiting at most 5 s each time, or until a
    // stop. The reply is sent even if the head is incomplete, and any body is never read.
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, static_cast<size_t>(n));
    }
    (void)SendAll(fd, m_reply);
    switch (m_ending) {
    case Ending::Close:
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        break;
    case Ending::Reset: {
        // A linger time of zero makes close reset the connection instead of closing it in order.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
        break;
    }
    case Ending::Hold:
        // The socket stays open until the destructor, and the loop goes on to accept the next
        // connection.
        m_held.push_back(fd);
        break;
    case Ending::Trickle:
        // A poll that times out returns 0, so one byte "x" is sent every 100 ms. The loop stops on
        // a stop request or a failed send, and the accept loop waits until then.
        for (;;) {
            pollfd wake = {m_wakeFds[0], POLLIN, 0};
            if (::poll(&wake, 1, 100) != 0 || !SendAll(fd, "x"))
                break;
        }
        ::close(fd);
        break;
    }
}

std::string RefusingLoopbackUrl(const std::string& path)
{
    // A bound socket that never listens keeps the port ours and refusing.
    static int port = 0;
    // A function-local static is set up once, so every call returns the same port. The socket is
    // never closed, which keeps that port bound for the rest of the process.
    static const int fd = ListenOnLoopback(port, 0);
    (void)fd;
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace testing_support
