#include "tables/UrlDownloader.h"

#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

constexpr const char* kCheckPrefix = "CUpdateController::NetworkConnectionIsUp -";
constexpr const char* kDownloadPrefix = "*** SW_ERROR *** CUpdateController::DownloadUrlFile -";

// Servers answer a missing file with a short page or a "File not found" page
// under status 200; such bodies are not files. The first kProbeBytes of the
// body are held back until they have been checked.
constexpr size_t kProbeBytes = 8192;
constexpr uint64_t kMostBytesOfNoFile = 20;
constexpr std::string_view kNotFoundText = "File not found";

// Bigger receive buffers cut the per-call overhead on fast links; the
// memory stays small and fixed however large the file is.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kMostRedirects = 10;
constexpr size_t kMostErrorTextChars = 1024;

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

CurlEasy NewHandle()
{
    // The library's global set-up is not safe to run twice at once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlEasy(curl_easy_init());
}

std::string ErrorText(CURLcode code, const char* detail)
{
    std::string text = (detail != nullptr && *detail != '\0') ? detail : curl_easy_strerror(code);
    if (text.size() > kMostErrorTextChars)
        text.resize(kMostErrorTextChars);
    return text;
}

// The options both operations share. Only web URLs are followed: a
// configured "file:" or other URL must not turn into a local file copy.
CURLcode ApplyCommonOptions(CURL* h, const std::string& url, const DownloadSettings& s, char* errorBuffer)
{
    const std::string agent = s.userAgent.empty() ? std::string(program_invocation_short_name) : s.userAgent;
    CURLcode rc = CURLE_OK;
    const auto set = [&rc, h](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may go from http to https, never from https back to http:
    // that would hand the transfer to anyone on the path.
    set(CURLOPT_REDIR_PROTOCOLS_STR, url.rfind("https:", 0) == 0 ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMostRedirects);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, s.lowSpeedBytesPerSecond);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.lowSpeedTime.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(s.timeLimit).count()));
    // Signals would reach other threads of the program; the resolver runs in
    // its own thread, so time-outs still apply to name look-ups.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, agent.c_str()); // copied by the library
    if (!s.caFile.empty())
        set(CURLOPT_CAINFO, s.caFile.c_str());
    return rc;
}

// One download in progress: the state the body callback shares with the
// checks after the transfer.
class Transfer {
public:
    Transfer(CURL* handle, const std::filesystem::path& destination, uint64_t maxBytes)
        : m_handle(handle), m_destination(destination), m_maxBytes(maxBytes)
    {
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        return static_cast<Transfer*>(self)->Receive(data, size * count);
    }

    // The file is created once the server has answered 200, as the first
    // body bytes arrive (or after the transfer, for an empty body).
    bool Begin()
    {
        m_begun = true;
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            m_wrongStatus = true;
            return false;
        }
        if (!m_file.Open(m_destination)) {
            m_createError = errno;
            return false;
        }
        return true;
    }

    // After a clean end of the body: the checks a short body could not have
    // had yet. False when the body is no file.
    bool AcceptShortBody()
    {
        if (m_probeChecked)
            return true;
        if (m_received <= kMostBytesOfNoFile || ProbeSaysNotFound())
            return false;
        return FlushProbe();
    }

    bool Commit()
    {
        if (m_file.Commit())
            return true;
        m_writeError = errno;
        return false;
    }

    bool Begun() const { return m_begun; }
    bool WrongStatus() const { return m_wrongStatus; }
    bool CreateFailed() const { return m_createError != 0; }
    int CreateError() const { return m_createError; }
    bool WriteFailed() const { return m_writeError != 0 || m_unexpected; }
    bool Rejected() const { return m_rejected; }
    bool TooLong() const { return m_tooLong; }
    uint64_t Received() const { return m_received; }

private:
    size_t Receive(const char* data, size_t n)
    {
        try {
            if (!m_begun && !Begin())
                return 0; // ends the transfer
            m_received += n;
            if (m_received > m_maxBytes) {
                m_tooLong = true;
                return 0;
            }
            if (m_probeChecked)
                return WriteOut(data, n) ? n : 0;

            const size_t take = std::min(n, kProbeBytes - m_probe.size());
            m_probe.append(data, take);
            if (m_probe.size() < kProbeBytes)
                return n;
            if (ProbeSaysNotFound()) {
                m_rejected = true;
                return 0;
            }
            if (!FlushProbe() || !WriteOut(data + take, n - take))
                return 0;
            return n;
        } catch (...) {
            // Nothing may be thrown through the library's C frames.
            m_unexpected = true;
            return 0;
        }
    }

    bool ProbeSaysNotFound() const { return std::string_view(m_probe).find(kNotFoundText) != std::string_view::npos; }

    bool FlushProbe()
    {
        m_probeChecked = true;
        const bool ok = WriteOut(m_probe.data(), m_probe.size());
        std::string().swap(m_probe);
        return ok;
    }

    bool WriteOut(const char* data, size_t n)
    {
        if (n == 0 || m_file.Write(data, n))
            return true;
        m_writeError = errno;
        return false;
    }

    CURL* m_handle;
    const std::filesystem::path& m_destination;
    uint64_t m_maxBytes;
    platform::AtomicFileWriter m_file;
    std::string m_probe;
    uint64_t m_received = 0;
    bool m_begun = false;
    bool m_probeChecked = false;
    bool m_wrongStatus = false;
    bool m_rejected = false;
    bool m_tooLong = false;
    bool m_unexpected = false;
    int m_createError = 0;
    int m_writeError = 0;
};

bool RunDownload(const std::string& url, const std::filesystem::path& destination, const DownloadSettings& settings,
                 uint64_t maxBytes)
{
    CurlEasy handle = NewHandle();
    if (!handle) {
        WriteLogIfOpen(FormatText("%s Internet Exception thrown with error:(%ld) %s", kDownloadPrefix,
                                  static_cast<long>(CURLE_FAILED_INIT), curl_easy_strerror(CURLE_FAILED_INIT)));
        return false;
    }
    CURL* h = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Transfer transfer(h, destination, maxBytes);

    CURLcode rc = ApplyCommonOptions(h, url, settings, errorBuffer);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // A server that announces a longer body is refused before it sends it.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (rc == CURLE_OK)
        rc = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.WrongStatus() || (rc == CURLE_OK && status != 200)) {
        long osError = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
        WriteLogIfOpen(FormatText("%s could not open source file %s, error: %ld, status code: %ld", kDownloadPrefix,
                                  url.c_str(), osError, status));
        return false;
    }
    if (rc == CURLE_OK && !transfer.Begun())
        (void)transfer.Begin(); // an empty body: the file is still created, then rejected below
    if (transfer.CreateFailed()) {
        WriteLogIfOpen(FormatText("%s could not create dest file %s, error: %s", kDownloadPrefix, destination.c_str(),
                                  std::strerror(transfer.CreateError())));
        return false;
    }
    if (transfer.WriteFailed()) {
        WriteLogIfOpen(FormatText("%s Unexpected Exception thrown", kDownloadPrefix));
        return false;
    }
    if (transfer.Rejected())
        return false;
    if (transfer.TooLong() || rc == CURLE_FILESIZE_EXCEEDED) {
        WriteLogIfOpen(FormatText("%s %s is longer than the %llu bytes a file of its kind may have", kDownloadPrefix,
                                  url.c_str(), static_cast<unsigned long long>(maxBytes)));
        return false;
    }
    if (rc != CURLE_OK) {
        WriteLogIfOpen(FormatText("%s Internet Exception thrown with error:(%ld) %s", kDownloadPrefix,
                                  static_cast<long>(rc), ErrorText(rc, errorBuffer).c_str()));
        return false;
    }
    // A server that closes the connection early can still end the transfer
    // "cleanly"; only the announced length tells a whole body from a part.
    curl_off_t announced = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0 && static_cast<uint64_t>(announced) != transfer.Received()) {
        const std::string detail =
            FormatText("Transferred a partial file: %llu of %lld bytes received",
                       static_cast<unsigned long long>(transfer.Received()), static_cast<long long>(announced));
        WriteLogIfOpen(FormatText("%s Internet Exception thrown with error:(%ld) %s", kDownloadPrefix,
                                  static_cast<long>(CURLE_PARTIAL_FILE), detail.c_str()));
        return false;
    }
    if (!transfer.AcceptShortBody()) {
        if (transfer.WriteFailed()) {
            WriteLogIfOpen(FormatText("%s Unexpected Exception thrown", kDownloadPrefix));
        }
        return false;
    }
    if (!transfer.Commit()) {
        WriteLogIfOpen(FormatText("%s Unexpected Exception thrown", kDownloadPrefix));
        return false;
    }
    return true;
}

} // namespace

UrlDownloader::UrlDownloader(std::string connectivityCheckUrl, DownloadSettings settings, signing::TrustedKeys keys)
    : m_connectivityCheckUrl(std::move(connectivityCheckUrl)), m_settings(std::move(settings)), m_keys(std::move(keys))
{
}

std::filesystem::path UrlDownloader::UnverifiedNameOf(const std::filesystem::path& destination)
{
    return destination.parent_path() / ("." + destination.filename().string() + ".unverified");
}

bool UrlDownloader::NetworkConnectionIsUp() const
{
    try {
        CurlEasy handle = NewHandle();
        if (!handle) {
            WriteLogIfOpen(FormatText("*** SW_ERROR *** %s Unexpected Exception, error:%ld", kCheckPrefix,
                                      static_cast<long>(CURLE_FAILED_INIT)));
            return false;
        }
        char errorBuffer[CURL_ERROR_SIZE] = {};
        CURLcode rc = ApplyCommonOptions(handle.get(), m_connectivityCheckUrl, m_settings, errorBuffer);
        // Any answer at all shows the way out is open; the page is not needed.
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(handle.get(), CURLOPT_NOBODY, 1L);
        if (rc == CURLE_OK)
            rc = curl_easy_perform(handle.get());
        if (rc == CURLE_OK)
            return true;
        // The error number is the library's own, as precise as the cause gets
        // (name look-up, refused, timed out).
        WriteLogIfOpen(FormatText("*** SW_WARNING *** %s InternetCheckConnection failed\n  URL:\"%s\"; error:%ld",
                                  kCheckPrefix, m_connectivityCheckUrl.c_str(), static_cast<long>(rc)));
    } catch (...) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** %s Unexpected Exception, error:%ld", kCheckPrefix,
                                  static_cast<long>(LastSystemError())));
    }
    return false;
}

bool UrlDownloader::DownloadUrlFile(const std::string& url, const std::filesystem::path& destination,
                                    uint64_t maxBytes) const
{
    try {
        return RunDownload(url, destination, m_settings, maxBytes != 0 ? maxBytes : m_settings.maxFileBytes);
    } catch (...) {
        WriteLogIfOpen(FormatText("%s Unexpected Exception thrown", kDownloadPrefix));
    }
    return false;
}

bool UrlDownloader::DownloadSignedFile(const std::string& url, std::string_view signedName,
                                       const std::filesystem::path& destination, uint64_t maxBytes) const
{
    const std::filesystem::path body = UnverifiedNameOf(destination);
    const std::filesystem::path signature = signing::SignatureFileOf(body);
    const auto discard = [&] {
        (void)platform::RemoveFileIfPresent(body);
        (void)platform::RemoveFileIfPresent(signature);
    };
    discard();
    // Without a signature the body is not worth fetching (the development
    // setting that accepts unsigned files excepted).
    const bool signatureFetched =
        DownloadUrlFile(url + signing::kSignatureSuffix, signature, signing::kMostSignatureFileBytes);
    if (!signatureFetched && !m_keys.AcceptsUnsigned()) {
        WriteLogIfOpen(FormatText("%s %s was not downloaded: its signature %s%s could not be fetched", kDownloadPrefix,
                                  std::string(signedName).c_str(), url.c_str(), signing::kSignatureSuffix));
        discard();
        return false;
    }
    if (!DownloadUrlFile(url, body, maxBytes)) {
        discard();
        return false;
    }
    std::string why;
    if (!m_keys.VerifyFile(body, signedName, why)) {
        WriteLogIfOpen(FormatText("%s %s from %s is refused and deleted: %s", kDownloadPrefix,
                                  std::string(signedName).c_str(), url.c_str(), why.c_str()));
        discard();
        return false;
    }
    const std::filesystem::path keptSignature = signing::SignatureFileOf(destination);
    if ((signatureFetched && std::rename(signature.c_str(), keptSignature.c_str()) != 0) ||
        (!signatureFetched && !platform::RemoveFileIfPresent(keptSignature)) ||
        std::rename(body.c_str(), destination.c_str()) != 0) {
        WriteLogIfOpen(FormatText("%s could not put %s in place as %s, errno = %d", kDownloadPrefix, body.c_str(),
                                  destination.c_str(), errno));
        discard();
        return false;
    }
    return true;
}

bool UrlDownloader::VerifyKeptFile(const std::filesystem::path& file, std::string_view signedName,
                                   const char* prefix) const
{
    std::string why;
    if (m_keys.VerifyFile(file, signedName, why))
        return true;
    WriteLogIfOpen(
        FormatText("%s %s (%s) is not used: %s", prefix, file.c_str(), std::string(signedName).c_str(), why.c_str()));
    return false;
}
