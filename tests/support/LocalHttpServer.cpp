#include "support/LocalHttpServer.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

LocalHttpServer::LocalHttpServer() : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Reply reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request.path);
            if (auto once = m_onceReplies.find(request.path); once != m_onceReplies.end() && !once->second.empty()) {
                reply = std::move(once->second.front());
                once->second.pop_front();
            } else if (const auto it = m_replies.find(request.path); it != m_replies.end()) {
                reply = it->second;
            } else {
                reply.body = "<html><body>404 Not Found</body></html>";
            }
        }
        response.status = reply.status;
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        response.set_content(reply.body, "application/octet-stream");
    });
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_ended = true;
    });
    // stop() only reaches a server whose accept loop is running.
    while (!m_server->is_running() && !m_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_ended) {
        m_thread.join();
        throw std::runtime_error("the test HTTP server did not start");
    }
}

LocalHttpServer::~LocalHttpServer()
{
    m_server->stop();
    m_thread.join();
}

void LocalHttpServer::Serve(const std::string& target, int status, std::string body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[target] = Reply{status, std::move(body), {}};
}

void LocalHttpServer::ServeOnce(const std::string& target, int status, std::string body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onceReplies[target].push_back(Reply{status, std::move(body), {}});
}

void LocalHttpServer::ServeFolder(const std::string& urlPrefix, const std::string& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            throw std::runtime_error("cannot read " + entry.path().string());
        Serve(urlPrefix + "/" + entry.path().lexically_relative(folder).generic_string(), 200, std::move(body));
    }
}

void LocalHttpServer::Redirect(const std::string& target, const std::string& location)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[target] = Reply{302, {}, location};
}

std::string LocalHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> LocalHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

}  // namespace testing_support
