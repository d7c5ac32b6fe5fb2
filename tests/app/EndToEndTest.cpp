// Whole updates, run as the user runs them: the installed console front end
// (the program, its unpacking tool and configuration in a folder of their
// own) against a copy of the sample download-server tree on a real HTTP
// server on 127.0.0.1 and a simulated drive, from start-up to the closing
// sentence and the exit status.
#include "AppRun.h"

#include "platform/FileAccess.h"
#include "support/LocalHttpServer.h"
#include "support/TestSigning.h"
#include "tables/ScrambleTableFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace app_tests;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

const fs::path kScenarios = fs::path(QV_TEST_DATA_DIR) / "scenarios";
constexpr const char* kImage = "fwupdater/Bin/Ref/Travelkin-1020.img";

// A Travelkin (or Deskhold) at the given firmware level behind a hub.
std::string DriveScenario(const std::string& revision, const std::string& product = "Travelkin",
                          const std::string& pid = "2001")
{
    return "hub hub vid=AB12 pid=0612 usb3\n"
           "device drive vid=F1A0 pid=" +
           pid + " serial=NA8E00A1B2 parent=hub\n" + "disk tk device=drive vendor=QV product=" + product +
           " revision=" + revision + " serial=QV-ABC123\n";
}

// The program installed in a folder of its own, a copy of the sample tree
// that a test may change, and the server that serves it.
class Installation {
public:
    explicit Installation(testing_support::LocalHttpServer::Transport transport = {}) : server(transport)
    {
        fs::create_directories(install / "Ref");
        fs::copy_file(QV_FWUPDATER, install / "qv-fwupdater");
        fs::copy_file(QV_UNZIPPKG, install / "Ref" / "unzippkg");
        fs::copy(QV_LOCALE_DIR, install / "Ref" / "Locale", fs::copy_options::recursive);
        fs::copy(QV_SAMPLE_SERVER_DIR, tree, fs::copy_options::recursive);
        // Only this installation trusts the key the sample tree is signed with.
        fs::create_directories(install / "Ref" / "Keys");
        fs::copy_file(fs::path(QV_SAMPLE_KEY_DIR) / "test-signing.pub", install / "Ref" / "Keys" / "sample.pub");
    }

    // Signs a file of the tree again with the sample tree's key, as the
    // server's owner does after changing it.
    void Resign(const std::string& served)
    {
        const auto text = platform::ReadSmallFile(fs::path(QV_SAMPLE_KEY_DIR) / "test-signing.key", 4096);
        const auto key = text ? signing::ParseSecretKey(*text) : std::nullopt;
        ASSERT_TRUE(key.has_value());
        testing_support::SignBeside(tree / "fwupdater" / served, served, *key);
    }

    // The simulated system of the next run: a scenario file's name, or the
    // text of one.
    void UseScenario(const std::string& nameOrText)
    {
        if (nameOrText.find('\n') == std::string::npos) {
            scenario = kScenarios / nameOrText;
        } else {
            scenario = dir / "drive.scn";
            WriteFile(scenario, nameOrText);
        }
    }

    // One run against the tree as it is now: unattended, or answering with
    // `input`; `serverUp` false points the program at a port where nothing
    // answers.
    RunResult Run(bool serverUp = true, const std::optional<std::string>& input = std::nullopt)
    {
        server.ServeFolder("", tree.string());
        const std::string base = serverUp ? server.Url("") : std::string("http://127.0.0.1:1");
        WriteFile(install / "Ref" / "UpdaterConfig.ini",
                  "[FW Updater]\nServerURL=" + base + "/fwupdater\nConnectivityCheckUrl=" + base +
                      "/\nUpdaterFileName=qv-fwupdater\nUnzipPluginExe=unzippkg\nDeviceBackend=sim\nSimScenario=" +
                      scenario.string() + "\n" + (keepDrives ? "SimStateFile=drives.state\n" : "") +
                      (server.CaFile().empty() ? "" : "CaCertificateFile=" + server.CaFile().string() + "\n") +
                      extraConfig);
        if (configured)
            configured(*this);
        return RunApp(dir, (input ? "" : "--yes") + args, input.value_or(""), install / "qv-fwupdater", dir / "data",
                      environment);
    }

    std::string Log() const
    {
        if (!fs::exists(dir / "data"))
            return {};
        for (const auto& entry : fs::recursive_directory_iterator(dir / "data"))
            if (entry.path().extension() == ".log")
                return ReadFile(entry.path());
        return {};
    }

    std::string Record() const
    {
        const fs::path store = install / "Ref" / "DriveDataStore.ini";
        return fs::exists(store) ? ReadFile(store) : std::string();
    }

    // Rewrites the server's device table through `edit` (on its plain text).
    void EditDeviceTable(const std::function<std::string(std::string)>& edit)
    {
        const fs::path scrambled = tree / "fwupdater" / "DeviceTable_e.xml";
        const fs::path plain = dir / "DeviceTable.xml";
        ASSERT_EQ(ScrambleTableFile(scrambled, plain), 0);
        WriteFile(plain, edit(ReadFile(plain)));
        ASSERT_EQ(ScrambleTableFile(plain, scrambled), 0);
        Resign("DeviceTable_e.xml");
    }

    void CorruptImage()
    {
        std::string image = ReadFile(tree / kImage);
        image[image.size() / 2] ^= 0x5A;
        WriteFile(tree / kImage, image);
    }

    testing_support::TempDir dir;
    fs::path install = dir / "install";
    fs::path tree = dir / "server";
    fs::path scenario;
    // The simulated drives outlive each run (Ref/drives.state), as real ones do.
    bool keepDrives = false;
    // Further "NAME=value " settings for the program.
    std::string environment;
    // Further arguments of the program (after --yes).
    std::string args;
    // Further lines of the configuration file, and what happens to the
    // installation once the file is written, right before a run.
    std::string extraConfig;
    std::function<void(Installation&)> configured;
    testing_support::LocalHttpServer server;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the updater needs administrator rights (root) to run at all";
    }

    Installation t;
};

bool Has(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

int Count(const std::string& text, const std::string& fragment)
{
    int n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

TEST_F(EndToEnd, DriveIsUpdatedFromTheSampleServer)
{
    t.UseScenario("normal.scn");
    const RunResult run = t.Run();

    EXPECT_EQ(run.status, 0) << run.output;
    // Every panel of the road, in order, the default answers and progress.
    const std::regex road("Welcome to the QV Firmware Updater[^]*-> Continue[^]*License Agreement[^]*-> Accept[^]*"
                          "Looking for your drive[^]*Update to firmware version 1\\.020[^]*SN: ABC123  v1\\.019[^]*"
                          "New firmware: 1\\.020[^]*-> Update Firmware[^]*Updating the firmware[^]*"
                          "Writing firmware: 100%[^]*== Finished ==[^]*"
                          "The firmware was updated to v1\\.020\\.\n  To finish the update[^]*USB cable\\.");
    EXPECT_TRUE(std::regex_search(run.output, road)) << run.output;
    const std::string log = t.Log();
    EXPECT_TRUE(Has(log, "Confirm Update to QV Travelkin SN: ABC123 from 1.019 to 1.020")) << log;
    EXPECT_TRUE(Has(log, "the drive runs firmware 1020 now")) << log;
    EXPECT_TRUE(Has(log, "Received DLL Return Code:18")) << log;
    // The restart reports nothing; the console says it is still working,
    // once for a wait that took no time at all (the simulated clock).
    EXPECT_EQ(Count(run.output, "Still working: the drive is restarting (0 s so far, at most 30 s)."), 1) << run.output;
    // The record kept while the drive was flashed is gone with the update.
    EXPECT_FALSE(Has(t.Record(), "ABC123")) << t.Record();
    // The module and the image were installed from the server.
    EXPECT_TRUE(fs::exists(t.install / "Ref" / "QVPlugin" / "RefPLXDevicePlugin.so"));
    const std::string image = ReadFile(t.tree / kImage);
    EXPECT_EQ(
        ReadFile(t.install / "Ref" / "QVPlugin" / "x64" / "data" / ("fw-" + testing_support::Sha256Of(image) + ".img")),
        image);
    // Nothing but what the run keeps stays in the reference folder.
    EXPECT_FALSE(fs::exists(t.install / "Ref" / "PluginPackage.zip"));
    EXPECT_FALSE(fs::exists(t.install / "Ref" / "PluginTmp"));
}

TEST_F(EndToEnd, TheWholeRoadSpeaksTheUsersLanguageAndTheLogStaysEnglish)
{
    t.UseScenario("normal.scn");
    t.environment = "LANG=fr_FR.UTF-8 LANGUAGE=de ";
    const RunResult run = t.Run();

    EXPECT_EQ(run.status, 0) << run.output;
    const std::regex road("Willkommen beim QV Firmware Updater[^]*-> Weiter[^]*Lizenzvereinbarung[^]*"
                          "de_DE\\.lproj/license\\.html[^]*-> Annehmen[^]*Ihr Laufwerk wird gesucht[^]*"
                          "Aktualisierung auf Firmware-Version 1\\.020[^]*Laufwerk: [^]*-> Firmware aktualisieren[^]*"
                          "Firmware wird geschrieben: 100%[^]*== Fertig ==[^]*"
                          "Die Firmware wurde auf v1\\.020 aktualisiert\\.[^]*USB-Kabel");
    EXPECT_TRUE(std::regex_search(run.output, road)) << run.output;
    EXPECT_FALSE(Has(run.output, "Writing firmware")) << run.output;
    const std::string log = t.Log();
    EXPECT_TRUE(Has(log, "Selected culture name     : DE-DE")) << log;
    EXPECT_TRUE(Has(log, "*** SW_INFO *** Update Operation Done: QV firmware update to v1.020 was successful.")) << log;
}

TEST_F(EndToEnd, SimulatedRunStartsNoProgramButTheUnpackingTool)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
#endif
    // The simulated machine has companion services of its own; the real
    // machine's service manager must not be asked, whatever runs here.
    t.UseScenario(ReadFile(kScenarios / "normal.scn") + "service OrrisHostService stop-ms=2500\n"
                                                        "service OrrisPolicyService state=stopped\n");
    const fs::path spyLog = t.dir / "programs.txt";
    t.environment = "LD_PRELOAD=" + Quoted(QV_PROCESS_SPY) + " QV_PROCESS_SPY_LOG=" + Quoted(spyLog) + " ";
    const RunResult run = t.Run();

    EXPECT_EQ(run.status, 0) << run.output;
    // The spy is there: the package was unpacked by the tool, and by nothing else.
    ASSERT_TRUE(fs::exists(spyLog));
    std::istringstream started(ReadFile(spyLog));
    std::string line;
    int unpacks = 0;
    while (std::getline(started, line)) {
        EXPECT_EQ(line.rfind((t.install / "Ref" / "unzippkg").string() + " ", 0), 0u) << line;
        ++unpacks;
    }
    EXPECT_GE(unpacks, 1);
    EXPECT_TRUE(Has(t.Log(), "CQvFwUpdSupport::StopService - OrrisHostService.service stopped")) << t.Log();
}

TEST_F(EndToEnd, RunsThatEndWithoutAnUpdate)
{
    struct Case {
        const char* name;
        std::string scenario;
        std::function<void(Installation&)> prepare;
        bool serverUp;
        const char* sentence;
        const char* logFragment;
    };
    const std::vector<Case> cases = {
        {"drive at a level the offer does not start from", DriveScenario("1010"), nullptr, true,
         "cannot be updated with this updater", "*** SW_INFO *** found Device_ID:"},
        {"drive newer than the offer", DriveScenario("2012", "Deskhold", "2002"), nullptr, true,
         "This QV Deskhold drive's firmware is already up to date.", "*** SW_INFO *** found Device_ID:"},
        {"server down", "normal.scn", nullptr, false, "A QV Firmware Updater error occurred.",
         "PID Table Initialization Failed"},
        {"image missing on the server", "normal.scn", [](Installation& t) { fs::remove(t.tree / kImage); }, true,
         "could not be found on the download server", "Failed to download firmware update file"},
        {"image changed on the server: its signature no longer holds", "normal.scn",
         [](Installation& t) { t.CorruptImage(); }, true, "could not be found on the download server",
         "Bin/Ref/Travelkin-1020.img from http"},
        {"image changed and signed again, but not the one the table names", "normal.scn",
         [](Installation& t) {
             t.CorruptImage();
             t.Resign("Bin/Ref/Travelkin-1020.img");
         },
         true, "could not be found on the download server", "expected"},
        {"a table entry without a digest is no offer", "normal.scn",
         [](Installation& t) {
             t.EditDeviceTable([](std::string xml) {
                 return std::regex_replace(xml, std::regex("<FWFileSHA256>[0-9a-f]*</FWFileSHA256>"), "");
             });
         },
         true, "QV Firmware Updater is outdated", "Not all Device Element data was read"},
        {"device table not signed by a trusted key", "normal.scn",
         [](Installation& t) { fs::remove(t.install / "Ref" / "Keys" / "sample.pub"); }, true,
         "A QV Firmware Updater error occurred.", "no trusted key signed it"},
        {"computer on its battery with 10 % left", "low-battery.scn", nullptr, true,
         "too little charge is left to update the drive's firmware safely",
         "on battery power at 10 %, below the 25 % a firmware update needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation t;
        t.UseScenario(c.scenario);
        if (c.prepare)
            c.prepare(t);
        const RunResult run = t.Run(c.serverUp);

        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_FALSE(Has(run.output, "Writing firmware")) << run.output;
        EXPECT_TRUE(Has(run.output, c.sentence)) << run.output;
        EXPECT_TRUE(Has(t.Log(), c.logFragment)) << t.Log();
    }
}

// Running as root, the program takes nothing from a file that someone else
// could have written or swapped, and writes through no link.
TEST_F(EndToEnd, AsRootOnlyFilesNobodyElseCouldHaveChangedAreUsed)
{
    const auto own = [](const fs::path& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
    const fs::path config = fs::path("Ref") / "UpdaterConfig.ini";
    struct Case {
        const char* name;
        std::string extraConfig;
        std::function<void(Installation&)> configured;
        const char* logFragment;
    };
    const std::vector<Case> cases = {
        {"configuration of another owner", "", [&](Installation& t) { own(t.install / config, 65534, 0644); },
         "is refused: running as root"},
        {"configuration the group may write", "", [&](Installation& t) { own(t.install / config, 0, 0664); },
         "is refused: running as root"},
        {"configuration in a folder of another owner", "",
         [&](Installation& t) { own(t.install / "Ref", 65534, 0755); }, "is refused: running as root"},
        {"a module folder that leaves the reference folder", "PluginDirectory=..\\..\\elsewhere\n", nullptr,
         "'PluginDirectory' value \"..\\..\\elsewhere\" in"},
        {"unpacking tool of another owner", "",
         [&](Installation& t) { own(t.install / "Ref" / "unzippkg", 65534, 0755); },
         "unzippkg is not started: running as root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation t;
        t.UseScenario("normal.scn");
        t.extraConfig = c.extraConfig;
        t.configured = c.configured;
        const RunResult run = t.Run();

        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_FALSE(Has(run.output, "Writing firmware")) << run.output;
        EXPECT_TRUE(Has(t.Log(), c.logFragment)) << t.Log();
        EXPECT_FALSE(fs::exists(t.dir / "elsewhere"));
    }

    // A link planted where the log goes: the run writes no line through it.
    Installation linked;
    linked.UseScenario("normal.scn");
    const fs::path logFolder = linked.dir / "data" / "Quillvane" / "logs" / "QV Firmware Updater";
    fs::create_directories(logFolder);
    WriteFile(linked.dir / "shadow", "untouched");
    fs::create_symlink(linked.dir / "shadow", logFolder / "Updater.log");
    EXPECT_EQ(linked.Run(false).status, 1);
    EXPECT_EQ(ReadFile(linked.dir / "shadow"), "untouched");
}

// A drive whose names carry terminal escapes, a C1 control and a byte that
// is no UTF-8: the console, the log and the JSON events show them written
// out, and the update goes on as for any drive.
TEST_F(EndToEnd, HostileDriveNamesCannotSteerWhatShowsThem)
{
    t.UseScenario("hub hub vid=AB12 pid=0612 usb3\n"
                  "device drive vid=F1A0 pid=2001 serial=NA8E00A1B2 parent=hub\n"
                  "disk tk device=drive vendor=QV product=Travelkin revision=1019 serial=QV-AB\x1B[2JC\n"
                  "volume v disk=tk path=\"/media/sim/\x1B]0;owned\x07\xC2\x9B"
                  "31m\xFF\"\n");
    const auto raw = [](const std::string& text) {
        return text.find('\x1B') != std::string::npos || text.find('\x07') != std::string::npos ||
               text.find("\xC2\x9B") != std::string::npos || text.find('\xFF') != std::string::npos;
    };
    const RunResult run = t.Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(raw(run.output)) << run.output;
    EXPECT_TRUE(Has(run.output, "/media/sim/\\x1B]0;owned\\x07\\u009B31m\\xFF")) << run.output;
    EXPECT_FALSE(raw(t.Log())) << t.Log();
    EXPECT_TRUE(Has(t.Log(), "SN: AB\\x1B[2JC")) << t.Log();

    // The JSON events carry the same written-out text, as valid UTF-8.
    t.UseScenario("hub hub vid=AB12 pid=0612 usb3\n"
                  "device drive vid=F1A0 pid=2001 serial=NA8E00A1B2 parent=hub\n"
                  "disk tk device=drive vendor=QV product=Travelkin revision=1019 serial=QV-\x1B[8m\xFF\n"
                  "volume v disk=tk path=\"/media/sim/\x1B]0;owned\x07\"\n");
    t.args = " --json";
    const RunResult json = t.Run();
    EXPECT_FALSE(raw(json.output)) << json.output;
    EXPECT_TRUE(Has(json.output, "/media/sim/\\\\x1B]0;owned\\\\x07")) << json.output;
}

// The download server over HTTPS, trusted through the configuration's CA
// file: a whole update; then the device table redirected to plain http (a
// server that would serve it): refused, and the run ends as without a table.
TEST_F(EndToEnd, HttpsServerUpdatesTheDriveAndARedirectToHttpIsRefused)
{
    Installation secure(testing_support::LocalHttpServer::Transport::Https);
    secure.UseScenario("normal.scn");
    const RunResult run = secure.Run();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "The firmware was updated to v1.020.")) << run.output;

    Installation redirected(testing_support::LocalHttpServer::Transport::Https);
    redirected.UseScenario("normal.scn");
    testing_support::LocalHttpServer plain;
    plain.ServeFolder("", redirected.tree.string());
    redirected.configured = [&plain](Installation& t) {
        t.server.Redirect("/fwupdater/DeviceTable_e.xml", plain.Url("/fwupdater/DeviceTable_e.xml"));
    };
    const RunResult refused = redirected.Run();
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_FALSE(Has(refused.output, "Writing firmware")) << refused.output;
    EXPECT_TRUE(plain.Requests().empty());
    const std::string log = redirected.Log();
    EXPECT_TRUE(Has(log, "Internet Exception thrown with error:(1)")) << log;
    EXPECT_FALSE(fs::exists(redirected.install / "Ref" / "DeviceTable_e.xml"));
}

TEST_F(EndToEnd, WithoutTheServerTheKeptFilesStillUpdateTheDrive)
{
    t.UseScenario("normal.scn");
    ASSERT_EQ(t.Run().status, 0);

    // The next drive of the same kind, the server out of reach: the kept
    // tables, module and image serve, and the confirmation says the offer
    // could not be checked.
    const RunResult offline = t.Run(false);
    EXPECT_EQ(offline.status, 0) << offline.output;
    EXPECT_TRUE(
        std::regex_search(offline.output, std::regex("Update to firmware version[^]*could not be checked against the "
                                                     "latest one[^]*-> Update Firmware[^]*was updated to v1\\.020")))
        << offline.output;
}

TEST_F(EndToEnd, UpToDateDriveIsLeftAloneByTheUnattendedRoad)
{
    t.UseScenario(DriveScenario("1020"));
    const RunResult run = t.Run();

    EXPECT_EQ(run.status, 1) << run.output;
    const std::regex confirm("Update to firmware version[^]*This QV Travelkin[^]*firmware is already up to date\\.[^]*"
                             "-> Exit");
    EXPECT_TRUE(std::regex_search(run.output, confirm)) << run.output;
    EXPECT_FALSE(Has(run.output, "Updating the drive")) << run.output;
}

// What the simulated drive is after a run, as the state file keeps it: its
// USB ids ("F1A0:2001") and its revision ("1019").
struct DriveAfter {
    std::string ids;
    std::string revision;
};

DriveAfter ReadDriveState(const fs::path& stateFile)
{
    const std::string text = fs::exists(stateFile) ? ReadFile(stateFile) : std::string();
    std::smatch device, disk;
    DriveAfter after;
    if (std::regex_search(text, device, std::regex("device drive vid=([0-9A-F]{4}) pid=([0-9A-F]{4})")))
        after.ids = device[1].str() + ":" + device[2].str();
    if (std::regex_search(text, disk, std::regex("disk tk [^\n]*revision=\"([^\"]*)\"")))
        after.revision = disk[1].str();
    return after;
}

TEST_F(EndToEnd, EveryWayAFlashCanFailEndsSafelyAndTheNextStartFinishesOrRefusesTheDrive)
{
    // The sample image is 1 MiB and 64 bytes: 17 chunks of at most 64 KiB.
    // Opcodes of the bridge's update commands: E0 begin, E1 chunk, E2
    // status, E3 restart.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"begin", "opcode=E0"},
        {"first chunk", "opcode=E1"},
        {"a middle chunk", "opcode=E1 skip=8"},
        {"last chunk", "opcode=E1 skip=16"},
        {"status", "opcode=E2"},
        {"restart", "opcode=E3"},
    };
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"sense error", "kind=sense key=03 asc=0C ascq=00"},
        {"transport error", "kind=io"},
        {"time-out", "kind=timeout"},
        {"drive removed", "kind=removal"},
        {"power cut", "kind=power"},
    };
    struct Row {
        std::string what;
        std::string fault; // a line for the scenario
        std::string disk;  // further settings of the disk
        int result;
        DriveAfter after;
        bool recordKept;
        // The next start (the fault gone, the drive power-cycled as the
        // closing page asks): updated, or refused with this sentence.
        const char* nextSentence;
    };
    const DriveAfter untouched{"F1A0:2001", "1019"};
    const DriveAfter withoutFirmware{"0928:8000", "0000"};
    const char* const updated = "The firmware was updated to v1.020.";
    std::vector<Row> rows;
    for (const auto& [step, where] : steps) {
        for (const auto& [fault, kind] : faults) {
            // A power cut once the old firmware is erased (the first chunk
            // written) leaves the bridge without firmware.
            const bool erased = step != "begin" && step != "first chunk";
            rows.push_back({fault + " at " + step, "fault tk " + kind + " " + where + " times=1", "", 17,
                            fault == "power cut" && erased ? withoutFirmware : untouched, true, updated});
        }
    }
    rows.push_back({"size mismatch in the status reply", "fault tk kind=byte opcode=E2 offset=3 value=00", "", 17,
                    untouched, true, updated});
    rows.push_back({"CRC mismatch in the status reply", "fault tk kind=byte opcode=E2 offset=7 value=5A", "", 17,
                    untouched, true, updated});
    rows.push_back({"the bridge refuses to start the new firmware",
                    "fault tk kind=sense opcode=E3 key=05 asc=26 ascq=00 times=1", "", 17, untouched, true, updated});
    rows.push_back({"the drive does not come back within its time",
                    "",
                    "reenumerate-ms=40000",
                    12,
                    {"F1A0:2001", "1020"},
                    true,
                    "already up to date"});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Installation t;
        t.keepDrives = true;
        const std::string drive = "hub hub vid=AB12 pid=0612 usb3\n"
                                  "device drive vid=F1A0 pid=2001 serial=NA8E00A1B2 parent=hub\n"
                                  "disk tk device=drive vendor=QV product=Travelkin revision=1019 serial=QV-ABC123 " +
                                  row.disk + "\n";
        t.UseScenario(drive + row.fault + "\n");
        const RunResult run = t.Run();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Has(t.Log(), "Received DLL Return Code:" + std::to_string(row.result))) << t.Log();
        const DriveAfter after = ReadDriveState(t.install / "Ref" / "drives.state");
        EXPECT_EQ(after.ids, row.after.ids);
        EXPECT_EQ(after.revision, row.after.revision);
        EXPECT_EQ(Has(t.Record(), "ABC123"), row.recordKept) << t.Record();

        t.UseScenario(drive);
        const RunResult next = t.Run();
        EXPECT_TRUE(Has(next.output, row.nextSentence)) << next.output;
        if (std::string(row.nextSentence) == updated) {
            EXPECT_EQ(next.status, 0) << next.output;
            EXPECT_EQ(ReadDriveState(t.install / "Ref" / "drives.state").revision, "1020");
            EXPECT_FALSE(Has(t.Record(), "ABC123")) << t.Record();
        }
    }
}

TEST_F(EndToEnd, PowerCutMidFlashIsFinishedByTheNextRun)
{
    // The power fails after the third chunk: the drive is left without
    // firmware and the run fails, keeping the drive's record.
    t.keepDrives = true;
    t.UseScenario("power-cut-mid-flash.scn");
    const RunResult cut = t.Run();
    EXPECT_EQ(cut.status, 1) << cut.output;
    EXPECT_TRUE(Has(cut.output, "Writing firmware")) << cut.output;
    EXPECT_TRUE(Has(cut.output, "The firmware update failed on this drive.")) << cut.output;
    EXPECT_TRUE(Has(cut.output, "the next run recognizes it and finishes the update")) << cut.output;
    EXPECT_TRUE(Has(t.Record(), "ABC123")) << t.Record();

    // The next start finds the same drive showing only its bridge's default
    // ids; the record names it, the update is finished and the drive gets
    // its serial number back.
    const RunResult again = t.Run();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(Has(again.output, "SN: ABC123")) << again.output;
    EXPECT_TRUE(Has(again.output, "The firmware was updated to v1.020.")) << again.output;
    const std::string log = t.Log();
    EXPECT_TRUE(Has(log, "found Device_ID:USB\\VID_0928&PID_8000\\0000000000000001")) << log;
    EXPECT_TRUE(Has(log, "Confirm Update to QV Travelkin SN: ABC123 from 1.019 to 1.020")) << log;
    EXPECT_TRUE(Has(log, "the drive runs firmware 1020 now")) << log;
    EXPECT_FALSE(Has(t.Record(), "ABC123")) << t.Record();

    // And it stays updated: a third run finds it current.
    const RunResult third = t.Run();
    EXPECT_TRUE(Has(third.output, "already up to date")) << third.output;
}

} // namespace

namespace {

TEST_F(EndToEnd, LockedDriveWaitsForItsOwnerToUnlockIt)
{
    const std::string locked = "device secure vid=F1A0 pid=2003 serial=SEC00002\n"
                               "disk vault device=secure product=\"Travelkin Secure\" revision=0107 serial=QV-SEC002 "
                               "lock=locked";
    // Unattended, nobody is there to unlock it: the run ends untouched.
    t.UseScenario(locked + "\n");
    const RunResult unattended = t.Run();
    EXPECT_EQ(unattended.status, 1) << unattended.output;
    EXPECT_TRUE(std::regex_search(unattended.output, std::regex("Your drive is locked[^]*-> Exit")))
        << unattended.output;
    EXPECT_FALSE(Has(unattended.output, "Writing firmware")) << unattended.output;

    // Its owner unlocks it while the panel waits: the first look still
    // finds it locked, the second lets the update go on.
    t.UseScenario(locked + " unlock-after=3\n");
    std::string firstButtonEachTime;
    for (int i = 0; i < 10; ++i)
        firstButtonEachTime += "1\n";
    const RunResult attended = t.Run(true, firstButtonEachTime);
    EXPECT_EQ(attended.status, 0) << attended.output;
    EXPECT_TRUE(std::regex_search(attended.output, std::regex("Your drive is locked[^]*The drive is still locked\\.[^]*"
                                                              "Update to firmware version[^]*Writing firmware: 100%[^]*"
                                                              "was updated to v")))
        << attended.output;
}

} // namespace

namespace {

TEST_F(EndToEnd, LockedOutDriveIsErasedReformattedAndThenUpdated)
{
    // The drive outlives each run: once erased it stays erased.
    t.keepDrives = true;
    t.UseScenario("encrypted-locked-out.scn");
    // Unattended, erasing is never chosen: the run ends with the drive as it was.
    const RunResult unattended = t.Run();
    EXPECT_EQ(unattended.status, 1) << unattended.output;
    EXPECT_TRUE(std::regex_search(unattended.output, std::regex("locked after too many password attempts[^]*-> Exit")))
        << unattended.output;
    EXPECT_FALSE(Has(t.Log(), "Volume Label")) << t.Log();

    // The user picks Erase but does not confirm it: nothing is erased.
    // Continue, Accept, Update, Erase, then the confirmation declined.
    const RunResult declined = t.Run(true, "1\n1\n1\n1\n2\n");
    EXPECT_EQ(declined.status, 1) << declined.output;
    EXPECT_TRUE(std::regex_search(declined.output,
                                  std::regex("\\[1\\] Erase Drive[^]*I understand that erasing deletes all data on "
                                             "this drive\\.\n  \\[1\\] Erase Drive\n  \\[2\\] Exit")))
        << declined.output;
    EXPECT_FALSE(Has(t.Log(), "Volume Label")) << t.Log();

    // The user confirms the erase: the drive is erased, gets its volume and
    // is offered for the update, which then runs.
    std::string firstButtonEachTime;
    for (int i = 0; i < 10; ++i)
        firstButtonEachTime += "1\n";
    const RunResult attended = t.Run(true, firstButtonEachTime);
    EXPECT_EQ(attended.status, 0) << attended.output;
    EXPECT_TRUE(std::regex_search(attended.output, std::regex("Update to firmware version[^]*"
                                                              "locked after too many password attempts[^]*"
                                                              "Update to firmware version[^]*"
                                                              "Writing firmware: 100%[^]*was updated to v")))
        << attended.output;
    const std::string log = t.Log();
    EXPECT_TRUE(Has(log, "CUpdateController::m_fStDriveLockedOut - Volume Label: ")) << log;
    EXPECT_FALSE(Has(log, "Erase failed")) << log;
    EXPECT_TRUE(Has(log, "Received DLL Return Code:18")) << log;

    // The next run finds the drive as this one left it: erased (no longer
    // locked out) and at the new firmware.
    const RunResult third = t.Run();
    EXPECT_FALSE(Has(third.output, "too many password attempts")) << third.output;
    EXPECT_TRUE(Has(third.output, "0.108")) << third.output;
}

} // namespace
