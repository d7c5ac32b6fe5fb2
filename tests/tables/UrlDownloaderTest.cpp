/*
 * Tests UrlDownloader against servers on the loopback interface: LocalHttpServer answers paths
 * with chosen statuses, bodies, redirects and signatures, and RawSocketServer sends a fixed raw
 * reply and then closes, resets, holds or trickles the connection. Each case checks the return
 * value, which names are left in the destination folder, and the text the download added to the
 * log that ScopedLog captures. A failed download is expected to leave no new file behind and to
 * keep an existing destination's old contents. The fixture clears proxy variables first, so only
 * the proxy test sets one.
 */
#include "tables/UrlDownloader.h"
#include "framework/TextFormat.h"
#include "support/LocalHttpServer.h"
#include "support/RawSocketServer.h"
#include "support/ScopedLog.h"
#include "support/TestSigning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

using namespace std::chrono_literals;
using testing_support::LocalHttpServer;
using testing_support::RawSocketServer;
using testing_support::ReadFile;
using testing_support::RefusingLoopbackUrl;
using testing_support::ScopedLog;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// Every error line from DownloadUrlFile starts with this prefix, so the tests look for the prefix
// joined to the particular message.
constexpr const char* kPrefix = "*** SW_ERROR *** CUpdateController::DownloadUrlFile - ";

// Bytes that never contain the rejection text by accident.
std::string Filler(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

std::string WithTextAt(size_t size, size_t offset, const std::string& text)
{
    // The replacement takes as many bytes as it inserts, so the size is unchanged as long as
    // offset + text.size() does not exceed size.
    std::string s = Filler(size);
    s.replace(offset, text.size(), text);
    return s;
}

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Sorting makes the result independent of directory iteration order when compared with an
    // expected list of names.
    std::sort(names.begin(), names.end());
    return names;
}

DownloadSettings QuickLimits()
{
    // Short connect and low-speed times make the stalled and refused cases fail within seconds.
    DownloadSettings s;
    s.connectTimeout = 2000ms;
    s.lowSpeedTime = 1s;
    return s;
}

// Members are built in declaration order, so the server exists before the downloader member reads
// its URL; each test gets a fresh log capture, temp folder and server.
class UrlDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests talk to 127.0.0.1 only; a proxy from the surroundings
        // must not take their requests elsewhere.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }

    ScopedLog log;
    TempDir dir;
    LocalHttpServer server;
    UrlDownloader downloader{server.Url("/"), QuickLimits()};
};

} // namespace

// A body of 20 bytes or fewer is refused while 21 passes, and "File not found" (14 bytes) refuses
// a body only when it lies wholly within the first 8192 bytes: at offset 8178 it ends at byte 8192
// and refuses, while one byte later it crosses that byte and passes. Any status other than 200
// fails whatever the body.
TEST_F(UrlDownloaderTest, AcceptsOnlyRealFilesUnderStatus200)
{
    const std::string notFound = "File not found";
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {"21 bytes", 200, Filler(21), true},
        {"20 bytes", 200, Filler(20), false},
        {"empty", 200, "", false},
        {"short not-found page", 200, "<html>File not found</html>", false},
        {"text early in long body", 200, WithTextAt(100000, 100, notFound), false},
        {"text ending at byte 8192", 200, WithTextAt(100000, 8192 - notFound.size(), notFound), false},
        {"text across byte 8192", 200, WithTextAt(100000, 8192 - notFound.size() + 1, notFound), true},
        {"text after byte 8192", 200, WithTextAt(100000, 9000, notFound), true},
        {"text in a body shorter than 8192", 200, WithTextAt(5000, 4000, notFound), false},
        {"1 MiB", 200, Filler(1 << 20), true},
        {"404", 404, "<html>File not found</html>", false},
        {"500", 500, Filler(100), false},
        {"204", 204, "", false},
    };
    for (const Case& c : cases) {
        // Each case runs without and with an existing destination, to show that a refused download
        // creates nothing, yet keeps an older file as it was.
        for (const bool hadOldFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (hadOldFile ? ", replacing an old file" : ""));
            TempDir folder;
            const fs::path dest = folder / "table.xml";
            if (hadOldFile)
                WriteFile(dest, "previous contents");
            server.Serve("/file", c.status, c.body);
            // The line count taken before the call lets only the lines this download adds be
            // compared.
            const size_t linesBefore = log.Lines().size();

            EXPECT_EQ(downloader.DownloadUrlFile(server.Url("/file"), dest), c.ok);

            if (c.ok) {
                EXPECT_EQ(ReadFile(dest), c.body);
            } else if (hadOldFile) {
                EXPECT_EQ(ReadFile(dest), "previous contents");
            }
            EXPECT_EQ(Entries(folder.Path()),
                      (c.ok || hadOldFile) ? std::vector<std::string>{"table.xml"} : std::vector<std::string>{});
            // A rejected body is not logged here; a wrong status is.
            const auto lines = log.Lines();
            const std::vector<std::string> added(lines.begin() + static_cast<long>(linesBefore), lines.end());
            // A wrong status logs exactly one line, with error 0 and the status code.
            if (c.status != 200) {
                EXPECT_EQ(added, std::vector<std::string>{FormatText("%scould not open source file %s, error: 0, "
                                                                     "status code: %d",
                                                                     kPrefix, server.Url("/file").c_str(), c.status)});
            } else {
                // The streamed message is built only when the expectation fails, so front() is
                // reached only when the list is non-empty.
                EXPECT_TRUE(added.empty()) << added.front();
            }
        }
    }
}

TEST_F(UrlDownloaderTest, FollowsRedirects)
{
    const fs::path dest = dir / "pid.xml";
    server.Serve("/real/pid.xml", 200, Filler(300));
    server.Redirect("/pid.xml", "/real/pid.xml");
    ASSERT_TRUE(downloader.DownloadUrlFile(server.Url("/pid.xml"), dest));
    EXPECT_EQ(ReadFile(dest), Filler(300));
}

// Each raw reply breaks off at a different point; error 18 is expected when the body ends short of
// its Content-Length, and 28 when the held connection runs into the timeout. For the cut-off
// headers no particular text is required, and only the complete body without a length may succeed.
TEST_F(UrlDownloaderTest, BrokenTransfersLeaveNoFileAndOldFileUntouched)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    const std::string body = Filler(200000);
    struct Case {
        const char* name;
        std::string reply;
        RawSocketServer::Ending ending;
        bool ok;
        std::string logged;
    };
    const Case cases[] = {
        {"closed mid-body", head + "Content-Length: 200000\r\n\r\n" + body.substr(0, 70000),
         RawSocketServer::Ending::Close, false, "Internet Exception thrown with error:(18)"},
        {"reset mid-body", head + "Content-Length: 200000\r\n\r\n" + body.substr(0, 70000),
         RawSocketServer::Ending::Reset, false, "Internet Exception thrown with error:("},
        {"closed mid-chunk", head + "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + body.substr(0, 30000),
         RawSocketServer::Ending::Close, false, "Internet Exception thrown with error:("},
        {"closed in the headers", "HTTP/1.1 200 OK\r\nContent-Le", RawSocketServer::Ending::Close, false, ""},
        {"closed after the length header", head + "Content-Length: 200000\r\nX-Fo", RawSocketServer::Ending::Close,
         false, "Internet Exception thrown with error:(18)"},
        {"silent after the request", "", RawSocketServer::Ending::Hold, false,
         "Internet Exception thrown with error:(28)"},
        {"stalls mid-body", head + "Content-Length: 200000\r\n\r\n" + body.substr(0, 70000),
         RawSocketServer::Ending::Hold, false, "Internet Exception thrown with error:(28)"},
        // Without a length the end of the connection is the end of the body.
        {"whole body, then close", head + "Connection: close\r\n\r\n" + body, RawSocketServer::Ending::Close, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path dest = folder / "firmware.bin";
        WriteFile(dest, "previous image");
        RawSocketServer raw(c.reply, c.ending);
        const std::string before = log.Contents();

        EXPECT_EQ(downloader.DownloadUrlFile(raw.Url("/firmware.bin"), dest), c.ok);

        EXPECT_EQ(ReadFile(dest), c.ok ? body : "previous image");
        // A single name in the folder shows that no temporary or partial file stays beside the
        // destination, whatever the outcome.
        EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"firmware.bin"});
        const std::string added = log.Contents().substr(before.size());
        if (!c.logged.empty()) {
            // Each search starts from the contents captured before the call, so text logged by an
            // earlier case cannot satisfy it.
            EXPECT_NE(added.find(kPrefix + c.logged), std::string::npos) << added;
        }
        if (c.ok) {
            EXPECT_EQ(added, "");
        }
    }
}

// The missing parent folder is not created, and the log carries the system's error text for the
// failed create.
TEST_F(UrlDownloaderTest, DestinationThatCannotBeCreated)
{
    server.Serve("/file", 200, Filler(100));
    const fs::path dest = dir / "missing-folder" / "file.bin";
    EXPECT_FALSE(downloader.DownloadUrlFile(server.Url("/file"), dest));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string(kPrefix) + "could not create dest file " +
                                                    dest.string() + ", error: No such file or directory"});
    EXPECT_FALSE(fs::exists(dest.parent_path()));
}

TEST_F(UrlDownloaderTest, WriteErrorKeepsOldFile)
{
    const fs::path dest = dir / "package.zip";
    WriteFile(dest, "old package");
    server.Serve("/package.zip", 200, Filler(1 << 20));

    // The file size limit makes the disk "full" after 64 KiB.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = downloader.DownloadUrlFile(server.Url("/package.zip"), dest);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(dest), "old package");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"package.zip"});
    // A write failure is logged only as a generic unexpected exception, without the transfer error
    // code.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string(kPrefix) + "Unexpected Exception thrown"});
}

TEST_F(UrlDownloaderTest, UnreachableOrForeignUrlsFailWithTheLibraryError)
{
    const struct {
        std::string url;
        std::string logged;
    } cases[] = {
        {RefusingLoopbackUrl("/file"), "Internet Exception thrown with error:(7) "},
        // Configured URLs must not turn into copies of local files.
        {"file:///etc/hostname", "Internet Exception thrown with error:(1) "},
        {"ftp://127.0.0.1/file", "Internet Exception thrown with error:(1) "},
        {"http://127.0.0.1:99999/file", "Internet Exception thrown with error:(3) "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string before = log.Contents();
        const fs::path dest = dir / "out.bin";
        EXPECT_FALSE(downloader.DownloadUrlFile(c.url, dest));
        EXPECT_FALSE(fs::exists(dest));
        const std::string added = log.Contents().substr(before.size());
        EXPECT_NE(added.find(kPrefix + c.logged), std::string::npos) << added;
    }
}

TEST_F(UrlDownloaderTest, UsesTheProxyFromTheEnvironment)
{
    // The proxy is our local server; the target host does not exist, so the
    // download can only succeed through the proxy.
    const std::string url = "http://qv-proxied.invalid/fwupdater/Win/WinPidTable_e.xml";
    server.Serve(url, 200, Filler(500));
    ASSERT_EQ(::setenv("http_proxy", server.Url("").c_str(), 1), 0);
    const fs::path dest = dir / "pid.xml";
    ASSERT_TRUE(downloader.DownloadUrlFile(url, dest));
    EXPECT_EQ(ReadFile(dest), Filler(500));
    // The server saw the absolute URL as the request target, which is how a request sent to an
    // HTTP proxy names its target.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{url});

    // no_proxy still applies: this request goes straight to the server.
    ASSERT_EQ(::setenv("http_proxy", RefusingLoopbackUrl("").c_str(), 1), 0);
    ASSERT_EQ(::setenv("no_proxy", "127.0.0.1", 1), 0);
    server.Serve("/direct", 200, Filler(50));
    EXPECT_TRUE(downloader.DownloadUrlFile(server.Url("/direct"), dir / "direct.bin"));
}

TEST_F(UrlDownloaderTest, ConcurrentDownloadsDoNotInterfere)
{
    constexpr int kThreads = 4;
    for (int i = 0; i < kThreads; ++i)
        server.Serve("/f" + std::to_string(i), 200, Filler(50000 + static_cast<size_t>(i)));
    std::vector<std::thread> threads;
    std::vector<int> results(kThreads, 0);
    // Each thread writes only its own slot in results, taking i by value, so no lock is needed.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread has its own downloader, as each call has its own handle.
            UrlDownloader own(server.Url("/"), QuickLimits());
            results[static_cast<size_t>(i)] =
                own.DownloadUrlFile(server.Url("/f" + std::to_string(i)), dir / ("f" + std::to_string(i)));
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(results[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(ReadFile(dir / ("f" + std::to_string(i))), Filler(50000 + static_cast<size_t>(i)));
    }
}

TEST_F(UrlDownloaderTest, NetworkCheck)
{
    // Any answer counts, a 404 included: the way out is open.
    EXPECT_TRUE(downloader.NetworkConnectionIsUp());
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/"});
    EXPECT_EQ(log.Contents(), "");

    const std::string refused = RefusingLoopbackUrl("/");
    EXPECT_FALSE(UrlDownloader(refused, QuickLimits()).NetworkConnectionIsUp());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"*** SW_WARNING *** CUpdateController::NetworkConnectionIsUp - "
                                                     "InternetCheckConnection failed",
                                                     "  URL:\"" + refused + "\"; error:7"}));

    RawSocketServer silent("", RawSocketServer::Ending::Hold);
    EXPECT_FALSE(UrlDownloader(silent.Url("/"), QuickLimits()).NetworkConnectionIsUp());
    EXPECT_TRUE(log.Contains("; error:28"));
}

// A body longer than its kind may be is refused, whether the server
// announces the length or not, and leaves nothing behind.
TEST_F(UrlDownloaderTest, OversizeBodiesAreRefused)
{
    // The cap is the third argument, 4096; all three framings carry 5000 bytes (chunk size 0x1388
    // is 5000), and exactly 4096 passes, so the cap is inclusive.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    const struct {
        const char* name;
        std::string reply;
        bool ok;
    } cases[] = {
        {"announced too long", head + "Content-Length: 5000\r\n\r\n" + Filler(5000), false},
        {"chunked, too long", head + "Transfer-Encoding: chunked\r\n\r\n1388\r\n" + Filler(5000) + "\r\n0\r\n\r\n",
         false},
        {"no length, too long", head + "Connection: close\r\n\r\n" + Filler(5000), false},
        {"exactly the cap", head + "Content-Length: 4096\r\n\r\n" + Filler(4096), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        RawSocketServer raw(c.reply, RawSocketServer::Ending::Close);
        const std::string before = log.Contents();

        EXPECT_EQ(downloader.DownloadUrlFile(raw.Url("/DeviceTable_e.xml"), folder / "t.xml", 4096), c.ok);

        EXPECT_EQ(Entries(folder.Path()), c.ok ? std::vector<std::string>{"t.xml"} : std::vector<std::string>{});
        const std::string added = log.Contents().substr(before.size());
        if (!c.ok) {
            EXPECT_NE(added.find("is longer than the 4096 bytes a file of its kind may have"), std::string::npos)
                << added;
        }
    }
}

// A server that keeps sending a byte now and then never holds the run:
// below the minimum rate the transfer ends, and above it the overall time
// limit still does.
TEST_F(UrlDownloaderTest, TricklingServerCannotHoldTheRun)
{
    // The trickling server sends 10 bytes a second; belowRate fails the 100-byte-per-second check
    // after 1 second, while overTime accepts 1 byte a second for 60 seconds, so only its 2-second
    // total limit can end the transfer. Both end with error 28.
    DownloadSettings belowRate = QuickLimits();
    belowRate.lowSpeedBytesPerSecond = 100; // the server sends 10 a second
    belowRate.lowSpeedTime = 1s;
    DownloadSettings overTime = QuickLimits();
    overTime.lowSpeedBytesPerSecond = 1;
    overTime.lowSpeedTime = 60s;
    overTime.timeLimit = 2s;
    for (const DownloadSettings& settings : {belowRate, overTime}) {
        SCOPED_TRACE(settings.timeLimit.count());
        TempDir folder;
        RawSocketServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Filler(100),
                            RawSocketServer::Ending::Trickle);
        const std::string before = log.Contents();

        // The downloader is built from the plain server's root, but the file is fetched from the
        // trickling raw server.
        EXPECT_FALSE(UrlDownloader(server.Url("/"), settings).DownloadUrlFile(raw.Url("/a.img"), folder / "a.img"));

        EXPECT_TRUE(Entries(folder.Path()).empty());
        EXPECT_NE(log.Contents().substr(before.size()).find("Internet Exception thrown with error:(28)"),
                  std::string::npos);
    }
}

// A signed download reaches its name only with a valid signature beside
// it; otherwise the old file stays and nothing unverified is left.
TEST_F(UrlDownloaderTest, SignedDownloadsArePutInPlaceOnlyWhenTheSignatureHolds)
{
    // Signatures bind both the bytes and the given name, so another key, another name or other
    // bytes all fail, and so does a missing .sig.
    const UrlDownloader trusting(server.Url("/"), QuickLimits(), testing_support::TestKeys());
    const std::string body = Filler(3000);
    signing::PublicKey strangerPublic{};
    signing::SecretKey stranger{};
    signing::NewKeyPair(strangerPublic, stranger);
    const struct {
        const char* name;
        std::string signature; // empty: none on the server
        bool ok;
    } cases[] = {
        {"signed", testing_support::SignatureText(body, "Win/WinPidTable_e.xml"), true},
        {"unsigned", "", false},
        {"signed by a stranger", testing_support::SignatureText(body, "Win/WinPidTable_e.xml", stranger), false},
        {"signed as another file", testing_support::SignatureText(body, "DeviceTable_e.xml"), false},
        {"signature of other bytes", testing_support::SignatureText(Filler(2999), "Win/WinPidTable_e.xml"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path dest = folder / "WinPidTable_e.xml";
        WriteFile(dest, "the kept table");
        // A fresh server per case keeps a .sig served in one case from being found in the next.
        LocalHttpServer own;
        own.Serve("/fw/Win/WinPidTable_e.xml", 200, body);
        if (!c.signature.empty())
            own.Serve("/fw/Win/WinPidTable_e.xml.sig", 200, c.signature);
        const std::string before = log.Contents();

        EXPECT_EQ(
            trusting.DownloadSignedFile(own.Url("/fw/Win/WinPidTable_e.xml"), "Win/WinPidTable_e.xml", dest, 100000),
            c.ok);

        EXPECT_EQ(ReadFile(dest), c.ok ? body : "the kept table");
        // On success the signature file is kept beside the table, so VerifyKeptFile can check the
        // pair again later.
        EXPECT_EQ(Entries(folder.Path()), c.ok
                                              ? (std::vector<std::string>{"WinPidTable_e.xml", "WinPidTable_e.xml.sig"})
                                              : std::vector<std::string>{"WinPidTable_e.xml"});
        const std::string added = log.Contents().substr(before.size());
        if (c.ok) {
            EXPECT_EQ(added, "");
            EXPECT_TRUE(trusting.VerifyKeptFile(dest, "Win/WinPidTable_e.xml", "prefix"));
            EXPECT_FALSE(trusting.VerifyKeptFile(dest, "DeviceTable_e.xml", "prefix"));
        } else {
            EXPECT_NE(added.find("Win/WinPidTable_e.xml"), std::string::npos) << added;
        }
    }
}

// Over HTTPS the server's certificate is checked, against the configured
// authorities only when there are some; a redirect to plain http is refused
// even when the http server would answer, and the log says why.
TEST_F(UrlDownloaderTest, HttpsIsCheckedAndNeverFallsBackToHttp)
{
    LocalHttpServer https(LocalHttpServer::Transport::Https);
    // The happy path below succeeds through DownloadSignedFile with no .sig served by hand, so
    // SignBelow must provide the signatures for files under /fw/.
    https.SignBelow("/fw/");
    const std::string body = Filler(5000);
    https.Serve("/fw/DeviceTable_e.xml", 200, body);
    DownloadSettings trustingTheServer = QuickLimits();
    // Pointing caFile at the test server's authority is what lets its certificate pass the check.
    trustingTheServer.caFile = https.CaFile();
    const UrlDownloader checked(server.Url("/"), trustingTheServer, testing_support::TestKeys());

    // The happy path: a signed table over HTTPS, both files.
    const fs::path dest = dir / "DeviceTable_e.xml";
    ASSERT_TRUE(checked.DownloadSignedFile(https.Url("/fw/DeviceTable_e.xml"), "DeviceTable_e.xml", dest, 100000))
        << log.Contents();
    EXPECT_EQ(ReadFile(dest), body);
    EXPECT_EQ(log.Contents(), "");

    // Without the server's authority the system's bundle does not know it.
    const UrlDownloader unaware(server.Url("/"), QuickLimits(), testing_support::TestKeys());
    EXPECT_FALSE(unaware.DownloadUrlFile(https.Url("/fw/DeviceTable_e.xml"), dir / "unaware.xml"));
    EXPECT_FALSE(fs::exists(dir / "unaware.xml"));
    // Without that authority the certificate is refused with error 60 and no file is created.
    EXPECT_TRUE(log.Contains(kPrefix + std::string("Internet Exception thrown with error:(60)"))) << log.Contents();

    // The same table, redirected to the plain server, which would serve it.
    server.SignBelow("/fw/");
    server.Serve("/fw/DeviceTable_e.xml", 200, body);
    https.Redirect("/fw/DeviceTable_e.xml", server.Url("/fw/DeviceTable_e.xml"));
    const fs::path redirected = dir / "redirected" / "DeviceTable_e.xml";
    fs::create_directories(redirected.parent_path());
    const std::string before = log.Contents();
    // The redirect to plain http is refused with error 1 before the plain server is asked, and the
    // target folder stays empty.
    EXPECT_FALSE(
        checked.DownloadSignedFile(https.Url("/fw/DeviceTable_e.xml"), "DeviceTable_e.xml", redirected, 100000));
    EXPECT_TRUE(fs::is_empty(redirected.parent_path()));
    EXPECT_TRUE(server.Requests().empty()) << "the plain server was asked";
    const std::string added = log.Contents().substr(before.size());
    EXPECT_NE(added.find(kPrefix + std::string("Internet Exception thrown with error:(1)")), std::string::npos)
        << added;
}
