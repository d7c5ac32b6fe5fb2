// A real HTTP server on 127.0.0.1 (an ephemeral port) inside the test
// process, answering GET and HEAD from a table of fixed replies. Requests
// whose target is not in the table get 404. With Transport::Https it speaks
// TLS with a throwaway certificate of its own (CaFile: the one file a
// client must be told to trust).
#pragma once

#include "support/TempDir.h"

#include <filesystem>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace httplib {
class Server;
}

namespace testing_support {

class TestCertificate;

class LocalHttpServer {
public:
    enum class Transport { Http, Https };

    explicit LocalHttpServer(Transport transport = Transport::Http);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // target is the path ("/a/b.xml"), or the whole URL when the server is
    // used as a proxy ("http://somewhere.invalid/b.xml").
    void Serve(const std::string& target, int status, std::string body);
    // A reply for the next request of target only; later requests get what
    // Serve set (or the next one-time reply queued).
    void ServeOnce(const std::string& target, int status, std::string body);
    // Every file below folder, read now, under urlPrefix + its relative
    // path ("/fw" + "/Bin/a.img").
    void ServeFolder(const std::string& urlPrefix, const std::string& folder);
    // From now on every 200 reply set through Serve or ServeOnce for a
    // target below prefix ("/fw/") comes with a signature (target + ".sig")
    // by the test key, under the target's path below prefix.
    void SignBelow(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signPrefix = prefix;
    }

    // Answers 302 with a Location header.
    void Redirect(const std::string& target, const std::string& location);

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path ("https://..." with TLS).
    std::string Url(const std::string& path) const;
    // With TLS: the server's certificate (PEM), its own authority.
    const std::filesystem::path& CaFile() const { return m_caFile; }
    // The targets requested so far, in order.
    std::vector<std::string> Requests() const;

private:
    struct Reply {
        int status = 404;
        std::string body;
        std::string location;
    };

    std::unique_ptr<TestCertificate> m_certificate;
    std::unique_ptr<TempDir> m_dir; // holds the CA file
    std::filesystem::path m_caFile;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Reply> m_replies;
    std::unordered_map<std::string, std::deque<Reply>> m_onceReplies;
    std::vector<std::string> m_requests;
    mutable std::string m_signPrefix;

    // The signature reply that goes with a reply for target, if one does.
    bool SignatureOf(const std::string& target, const Reply& reply, std::string& sigTarget, Reply& sig) const;
};

} // namespace testing_support
