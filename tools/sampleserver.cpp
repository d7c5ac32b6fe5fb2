// qv-sampleserver: serves a folder (the sample download-server tree) over
// HTTP on 127.0.0.1 until it is interrupted, writing one line per request.
//
//   qv-sampleserver [--port N] [--port-file FILE] DIR
//
// Port 0 (the default) takes any free port. --port-file receives the port
// once the server accepts connections (written whole: a reader never sees a
// half-written number), so a script can start it in the background and wait
// for the file.
#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qv-sampleserver [--port N] [--port-file FILE] DIR\n");
    return 2;
}

bool WritePortFile(const std::filesystem::path& file, int port)
{
    const std::filesystem::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return !error;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::filesystem::path portFile;
    std::filesystem::path folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535)
                return Usage();
            port = static_cast<int>(value);
        } else if (arg == "--port-file" && i + 1 < argc) {
            portFile = argv[++i];
        } else if (folder.empty() && !arg.empty() && arg[0] != '-') {
            folder = arg;
        } else {
            return Usage();
        }
    }
    if (folder.empty())
        return Usage();
    if (!std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "qv-sampleserver: %s is not a folder\n", folder.c_str());
        return 1;
    }

    // The signals are taken by one thread of our own, which stops the server
    // from outside any signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    if (!server.set_mount_point("/", folder.string())) {
        std::fprintf(stderr, "qv-sampleserver: cannot serve %s\n", folder.c_str());
        return 1;
    }
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::printf("%s %s -> %d, %zu bytes\n", request.method.c_str(), request.path.c_str(), response.status,
                    response.body.size() != 0 ? response.body.size() : response.content_length_);
        std::fflush(stdout);
    });

    const int bound =
        port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "qv-sampleserver: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }

    std::thread stopper([&server, &stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });

    std::atomic<bool> ended{false};
    std::thread listener([&server, &ended] {
        server.listen_after_bind();
        ended = true;
    });
    // The port is announced only once connections are accepted.
    while (!server.is_running() && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int status = 0;
    if (ended) {
        std::fprintf(stderr, "qv-sampleserver: the server stopped before it accepted a connection\n");
        status = 1;
    } else {
        std::printf("Serving %s at http://127.0.0.1:%d/\n", std::filesystem::absolute(folder).c_str(), bound);
        std::fflush(stdout);
    }
    if (status == 0 && !portFile.empty() && !WritePortFile(portFile, bound)) {
        std::fprintf(stderr, "qv-sampleserver: cannot write %s\n", portFile.c_str());
        status = 1;
        ::kill(::getpid(), SIGTERM);
    }
    listener.join();
    // The listener also ends when the server fails: release the signal thread.
    ::kill(::getpid(), SIGTERM);
    stopper.join();
    return status;
}
