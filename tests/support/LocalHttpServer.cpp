#include "support/LocalHttpServer.h"

#include "support/TestCertificate.h"
#include "support/TestSigning.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

namespace {

// A null certificate gives a plain server. Otherwise an SSLServer is returned through the base
// pointer, and a certificate it rejects stops construction.
std::unique_ptr<httplib::Server> NewServer(const TestCertificate* certificate)
{
    if (certificate == nullptr)
        return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>(certificate->Certificate(), certificate->Key());
    if (!server->is_valid())
        throw std::runtime_error("the test HTTPS server cannot use its certificate");
    return server;
}

} // namespace

// m_certificate is declared before m_server, so it already exists when NewServer reads it.
LocalHttpServer::LocalHttpServer(Transport transport)
    : m_certificate(transport == Transport::Https ? std::make_unique<TestCertificate>() : nullptr),
      m_server(NewServer(m_certificate.get()))
{
    if (m_certificate) {
        m_dir = std::make_unique<TempDir>();
        m_caFile = *m_dir / "test-server-ca.pem";
        m_certificate->WritePem(m_caFile);
    }
    // A queued one-time reply wins over the fixed table, and an emptied queue falls through to it.
    // An unknown target keeps Reply's default status 404 with an HTML body. Only the lookup is
    // done under the lock, and the response is built from a copy.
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
    // The system picks a free port. A value of zero or less means binding failed.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    // m_ended turns true if listen returns, so the wait below also ends when the server could not
    // start.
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

// stop makes listen_after_bind return, and then the thread can be joined.
LocalHttpServer::~LocalHttpServer()
{
    m_server->stop();
    m_thread.join();
}

// For example, with prefix "/fw/" and target "/fw/Bin/a.img", a 200 reply is signed over the name
// "Bin/a.img" and served at the target plus the signature suffix. Replies with any other status,
// and targets outside the prefix, get no signature.
bool LocalHttpServer::SignatureOf(const std::string& target, const Reply& reply, std::string& sigTarget,
                                  Reply& sig) const
{
    std::string prefix;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        prefix = m_signPrefix;
    }
    if (prefix.empty() || reply.status != 200 || target.rfind(prefix, 0) != 0)
        return false;
    sigTarget = target + signing::kSignatureSuffix;
    sig = Reply{200, SignatureText(reply.body, target.substr(prefix.size())), {}};
    return true;
}

// The signature is computed before the lock is taken, because SignatureOf locks the same
// non-recursive mutex itself. A repeated call replaces the earlier reply and signature.
void LocalHttpServer::Serve(const std::string& target, int status, std::string body)
{
    Reply reply{status, std::move(body), {}};
    std::string sigTarget;
    Reply sig;
    const bool signed_ = SignatureOf(target, reply, sigTarget, sig);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (signed_)
        m_replies[sigTarget] = std::move(sig);
    m_replies[target] = std::move(reply);
}

// Each call queues one more reply, and its signature goes into the same queue order under the
// signature target.
void LocalHttpServer::ServeOnce(const std::string& target, int status, std::string body)
{
    Reply reply{status, std::move(body), {}};
    std::string sigTarget;
    Reply sig;
    const bool signed_ = SignatureOf(target, reply, sigTarget, sig);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (signed_)
        m_onceReplies[sigTarget].push_back(std::move(sig));
    m_onceReplies[target].push_back(std::move(reply));
}

// Files are read once, here. generic_string gives forward slashes, so "/fw" plus "Bin/a.img"
// becomes "/fw/Bin/a.img". Signing follows the same rules as Serve.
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

// Replaces any fixed reply for the target, and adds no signature.
void LocalHttpServer::Redirect(const std::string& target, const std::string& location)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[target] = Reply{302, {}, location};
}

std::string LocalHttpServer::Url(const std::string& path) const
{
    return (m_certificate ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

std::vector<std::string> LocalHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

} // namespace testing_support
