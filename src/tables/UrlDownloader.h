// The program's only contact with the network: a quick reachability check
// and the download of one URL to one local file. Both run synchronously on
// the calling thread, write their own log line on failure, return a bool and
// never throw. Proxies come from the environment (http_proxy, https_proxy,
// no_proxy, all_proxy), as for any Linux program; nothing is cached.
#pragma once

#include "tables/FileSignature.h"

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
    // A trickling server must not hold the run for days: every transfer
    // ends after timeLimit, whatever the rate.
    long lowSpeedBytesPerSecond = 1024;
    std::chrono::seconds lowSpeedTime{30};
    std::chrono::seconds timeLimit{900};
    // The most bytes a table may have, and any other file (a package, an
    // image); a longer body is refused as soon as it is known to be longer.
    uint64_t maxTableBytes = 4ull << 20;
    uint64_t maxFileBytes = 256ull << 20;
    // Sent as the User-Agent; empty means the program's own name.
    std::string userAgent;
    // A file of certificate authorities (PEM) that HTTPS servers are checked
    // against instead of the system's bundle (a mirror's or a test server's
    // own authority); empty: the system's. Servers are always checked.
    std::filesystem::path caFile;
};

class UrlDownloader {
public:
    // connectivityCheckUrl: where NetworkConnectionIsUp knocks (an http URL
    // of a host that is reliably up, not the download server).
    // keys: whose signatures DownloadSignedFile and VerifyKeptFile accept.
    explicit UrlDownloader(std::string connectivityCheckUrl, DownloadSettings settings = {},
                           signing::TrustedKeys keys = {});

    // True when the check URL answers with any HTTP response; otherwise logs
    // one warning line and returns false.
    [[nodiscard]] bool NetworkConnectionIsUp() const;

    // Copies url (http or https) to destination. True only when the server
    // answered 200 with a real file: more than 20 bytes, no "File not found"
    // within the first 8192 bytes, and every byte it announced. The body is
    // written beside the destination and put in place only when complete;
    // on any failure the destination keeps its old contents (or stays
    // absent) and no partial file is left behind.
    // A body longer than maxBytes (0: the settings' maxFileBytes) is refused.
    [[nodiscard]] bool DownloadUrlFile(const std::string& url, const std::filesystem::path& destination,
                                       uint64_t maxBytes = 0) const;

    // Copies url and its signature (url + ".sig") to fixed names of the
    // program's beside destination, checks that a trusted key signed the
    // body under signedName (its path below the server's base URL), and
    // only then renames both into place: destination and destination +
    // ".sig". A body without a valid signature is deleted and never reaches
    // destination; one log line names the file and the reason.
    [[nodiscard]] bool DownloadSignedFile(const std::string& url, std::string_view signedName,
                                          const std::filesystem::path& destination, uint64_t maxBytes) const;

    // True when file (a regular file, not a link) still carries a valid
    // signature beside it under signedName; otherwise logs why (with
    // prefix) and returns false.
    [[nodiscard]] bool VerifyKeptFile(const std::filesystem::path& file, std::string_view signedName,
                                      const char* prefix) const;

    const DownloadSettings& Settings() const { return m_settings; }
    const signing::TrustedKeys& Keys() const { return m_keys; }

    // The fixed name a download of destination is fetched under before it
    // is checked; a run that was killed leaves at most these (and the
    // writer's hidden part files) behind.
    static std::filesystem::path UnverifiedNameOf(const std::filesystem::path& destination);

private:
    std::string m_connectivityCheckUrl;
    DownloadSettings m_settings;
    signing::TrustedKeys m_keys;
};
