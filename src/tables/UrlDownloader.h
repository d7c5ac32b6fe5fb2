// The program's only contact with the network: a quick reachability check
// and the download of one URL to one local file. Both run synchronously on
// the calling thread, write their own log line on failure, return a bool and
// never throw. Proxies come from the environment (http_proxy, https_proxy,
// no_proxy, all_proxy), as for any Linux program; nothing is cached.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

struct DownloadSettings {
    // A server that does not accept the connection in this time is down.
    std::chrono::milliseconds connectTimeout{30000};
    // A transfer that moves fewer than lowSpeedBytesPerSecond on average for
    // lowSpeedTime has stalled and fails; a stalled server must not hang the
    // update.
    long lowSpeedBytesPerSecond = 1;
    std::chrono::seconds lowSpeedTime{60};
    // Sent as the User-Agent; empty means the program's own name.
    std::string userAgent;
};

class UrlDownloader {
public:
    // connectivityCheckUrl: where NetworkConnectionIsUp knocks (an http URL
    // of a host that is reliably up, not the download server).
    explicit UrlDownloader(std::string connectivityCheckUrl, DownloadSettings settings = {});

    // True when the check URL answers with any HTTP response; otherwise logs
    // one warning line and returns false.
    [[nodiscard]] bool NetworkConnectionIsUp() const;

    // Copies url (http or https) to destination. True only when the server
    // answered 200 with a real file: more than 20 bytes, no "File not found"
    // within the first 8192 bytes, and every byte it announced. The body is
    // written beside the destination and put in place only when complete;
    // on any failure the destination keeps its old contents (or stays
    // absent) and no partial file is left behind.
    [[nodiscard]] bool DownloadUrlFile(const std::string& url, const std::filesystem::path& destination) const;

    const DownloadSettings& Settings() const { return m_settings; }

private:
    std::string m_connectivityCheckUrl;
    DownloadSettings m_settings;
};
