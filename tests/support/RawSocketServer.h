// A listening socket on 127.0.0.1 that answers every connection with fixed
// raw bytes and then misbehaves in a chosen way: closes early, resets, or
// holds the connection open without another byte. For the faults a real
// server shows that a well-behaved HTTP library will not produce.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class RawSocketServer {
public:
    enum class Ending {
        Close,   // orderly close after the bytes
        Reset,   // connection reset (RST) after the bytes
        Hold,    // keep the connection open, silent, until the server ends
        Trickle, // then one more byte every 100 ms, until the server ends
    };

    RawSocketServer(std::string reply, Ending ending);
    ~RawSocketServer();
    RawSocketServer(const RawSocketServer&) = delete;
    RawSocketServer& operator=(const RawSocketServer&) = delete;

    std::string Url(const std::string& path) const;
    int Connections() const { return m_connections; }

private:
    void Run();
    void Answer(int fd);

    std::string m_reply;
    Ending m_ending;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::vector<int> m_held;
    std::thread m_thread;
};

// A URL on 127.0.0.1 where nothing listens: connections are refused.
std::string RefusingLoopbackUrl(const std::string& path);

} // namespace testing_support
