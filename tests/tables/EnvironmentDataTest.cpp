/*
 * Tests GetEnvironmentData, which reads the "FW Updater" section of a configuration file and fills
 * an EnvironmentData with server URLs, paths under a reference folder, download limits and mode
 * flags. Each test builds an Installation, which is a temporary app folder whose configuration
 * path comes from ConfigurationFileFor, and writes keys into it with Configure. It then calls Read
 * or GetEnvironmentData directly and checks the resulting fields. Failures show up in the boolean
 * result and in the lines a ScopedLog captures. The cases cover defaults, values built from keys,
 * the installed layout, length limits, the standalone marker, refused ".." steps, owner checks for
 * root, the back end choice and numeric keys.
 */
#include "tables/EnvironmentData.h"
#include "platform/SystemPaths.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::ScopedLog;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// A program folder with a configuration file holding the given lines of
// section "FW Updater".
struct Installation {
    TempDir dir;
    // Members are initialized in declaration order, so dir must stay first: app is built from the
    // temporary folder, and ini is built from app.
    fs::path app = dir.Path() / "app";
    fs::path ini = ConfigurationFileFor(app);

    // Each call rewrites the whole file, so keys from an earlier Configure do not carry over into
    // the next Read.
    void Configure(const std::string& keys) { WriteFile(ini, "[FW Updater]\r\n" + keys); }
    // expectOk is checked with EXPECT rather than ASSERT, so a failed read still returns the
    // structure for the caller to inspect.
    EnvironmentData Read(bool expectOk = true) const
    {
        EnvironmentData env;
        EXPECT_EQ(GetEnvironmentData(ini, app, env), expectOk);
        return env;
    }
};

} // namespace

TEST(EnvironmentData, WithoutConfigurationFileEveryDefaultIsUsed)
{
    Installation inst;
    ASSERT_FALSE(fs::exists(inst.ini));
    // The same defaults hold for a path that does not exist and for an empty path, and m_iniFile
    // echoes whichever of the two was passed in.
    for (const fs::path& config : {inst.ini, fs::path()}) {
        EnvironmentData env;
        ASSERT_TRUE(GetEnvironmentData(config, inst.app, env));
        // By default the reference folder is Ref under the app folder, and every table, plugin and
        // key path hangs below it. The updater file sits in the app folder itself.
        const fs::path ref = inst.app / "Ref";
        EXPECT_EQ(env.m_appFolder, inst.app);
        EXPECT_EQ(env.m_refFolder, ref);
        EXPECT_EQ(env.m_iniFile, config);
        EXPECT_EQ(env.m_serverUrl, "https://downloads.quillvane.com/fwupdater/");
        EXPECT_EQ(env.m_devTblUrl, "https://downloads.quillvane.com/fwupdater/DeviceTable_e.xml");
        EXPECT_EQ(env.m_pidTblUrl, "https://downloads.quillvane.com/fwupdater/Win/WinPidTable_e.xml");
        EXPECT_EQ(env.m_supportUrl, "http://support.quillvane.com/product/download.asp");
        EXPECT_EQ(env.m_connectivityCheckUrl, "http://www.quillvane.com");
        EXPECT_EQ(env.m_devTblFile, ref / "DeviceTable_e.xml");
        EXPECT_EQ(env.m_devTblPlainFile, ref / "DeviceTable.xml");
        EXPECT_EQ(env.m_devTblTempFile, ref / "DeviceTable_t.xml");
        EXPECT_EQ(env.m_driveDataStoreFile, ref / "DriveDataStore.ini");
        EXPECT_EQ(env.m_pidTblFile, ref / "WinPidTable_e.xml");
        EXPECT_EQ(env.m_pidTblPlainFile, ref / "WinPidTable.xml");
        EXPECT_EQ(env.m_pidTblTempFile, ref / "WinPidTable_t.xml");
        EXPECT_EQ(env.m_pluginFolder, ref / "QVPlugin");
        EXPECT_EQ(env.m_pluginTmpFolder, ref / "PluginTmp");
        EXPECT_EQ(env.m_unzipExe, ref / "UnzipPkg.exe");
        EXPECT_EQ(env.m_updaterFile, inst.app / "QVFirmwareUpdater.exe");
        EXPECT_EQ(env.m_keysFolder, ref / "Keys");
        EXPECT_EQ(env.m_devTblSignedName, "DeviceTable_e.xml");
        // The signed names are relative to the server URL, which is why the PID table's name
        // carries the Win/ step and the device table's name does not.
        EXPECT_EQ(env.m_pidTblSignedName, "Win/WinPidTable_e.xml");
        EXPECT_FALSE(env.m_acceptUnsigned);
        EXPECT_EQ(env.m_download.timeLimit, std::chrono::seconds(900));
        EXPECT_EQ(env.m_download.lowSpeedBytesPerSecond, 1024);
        // 4u << 20 is 4 * 1048576 = 4194304 bytes.
        EXPECT_EQ(env.m_download.maxTableBytes, 4u << 20);
        EXPECT_EQ(env.m_deviceBackend, DeviceBackend::Linux);
        EXPECT_EQ(env.m_standaloneMode, 0);
        EXPECT_EQ(env.m_networkUp, 1);
        EXPECT_EQ(env.m_os32Bit, 1);
    }
}

TEST(EnvironmentData, ConfiguredValuesBuildEveryUrlAndPath)
{
    Installation inst;
    inst.Configure("serverurl=http://127.0.0.1:8080/fw\r\n"
                   "DeviceTable=Dev_e.xml\r\n"
                   "PidTable=Pids_e.xml\r\n"
                   "PluginDirectory=Plugins\\Primary\r\n"
                   "UnzipPluginExe=tools\\unzippkg\r\n"
                   "UpdaterFileName=qv-updater\r\n"
                   "QVSupportURL=http://127.0.0.1:8080/support\r\n"
                   "ConnectivityCheckUrl=http://127.0.0.1:8081/\r\n"
                   "DeviceBackend=sim\r\n");
    const EnvironmentData env = inst.Read();
    const fs::path ref = inst.app / "Ref";
    // A trailing "/" is added to the server URL when it is missing. The lower-case "serverurl" key
    // is found just as "ServerURL" is in the other tests.
    EXPECT_EQ(env.m_serverUrl, "http://127.0.0.1:8080/fw/");
    EXPECT_EQ(env.m_devTblUrl, "http://127.0.0.1:8080/fw/Dev_e.xml");
    // The PID table URL puts Win/ between the server and the configured name, while the local file
    // keeps only the bare name under Ref.
    EXPECT_EQ(env.m_pidTblUrl, "http://127.0.0.1:8080/fw/Win/Pids_e.xml");
    EXPECT_EQ(env.m_devTblFile, ref / "Dev_e.xml");
    EXPECT_EQ(env.m_pidTblFile, ref / "Pids_e.xml");
    // Fixed names do not follow the configured ones.
    EXPECT_EQ(env.m_devTblTempFile, ref / "DeviceTable_t.xml");
    EXPECT_EQ(env.m_pidTblPlainFile, ref / "WinPidTable.xml");
    // Backslashes in configured names become path separators, so Plugins\Primary gives two folder
    // levels below Ref.
    EXPECT_EQ(env.m_pluginFolder, ref / "Plugins" / "Primary");
    EXPECT_EQ(env.m_unzipExe, ref / "tools" / "unzippkg");
    // The updater name is joined to the app folder, not to Ref.
    EXPECT_EQ(env.m_updaterFile, inst.app / "qv-updater");
    EXPECT_EQ(env.m_supportUrl, "http://127.0.0.1:8080/support");
    EXPECT_EQ(env.m_connectivityCheckUrl, "http://127.0.0.1:8081/");
    EXPECT_EQ(env.m_deviceBackend, DeviceBackend::Sim);
}

// An installed program (the package's layout, /usr prefix) keeps its
// downloads in /var/lib, its keys beside the configuration in /etc and
// finds the unpacking tool in its libexec folder.
TEST(EnvironmentData, InstalledProgramUsesTheSystemFolders)
{
    // The expected system folders follow from the /usr prefix, so the test runs only when the
    // build's back end path has that prefix.
    if (platform::InstalledBackendPath() != "/usr/libexec/qv-fwupdater/qv-fwupdater-backend")
        GTEST_SKIP() << "configured for another prefix";
    TempDir root;
    fs::create_directories(root / "usr/share/qv-fwupdater");
    // The back end in libexec, as the window starts it.
    const fs::path app = root / "usr/libexec/qv-fwupdater";
    const fs::path ini = ConfigurationFileFor(app);
    // For a back end in usr/libexec/qv-fwupdater, the configuration is found in etc/qv-fwupdater
    // below the same root.
    ASSERT_EQ(ini, root / "etc/qv-fwupdater/UpdaterConfig.ini");
    WriteFile(ini, "[FW Updater]\r\nUnzipPluginExe=unzippkg\r\nPluginDirectory=QVPlugin\r\n"
                   "UpdaterFileName=qv-fwupdater\r\n");
    EnvironmentData env;
    ASSERT_TRUE(GetEnvironmentData(ini, app, env));
    const fs::path data = root / "var/lib/qv-fwupdater";
    EXPECT_EQ(env.m_appFolder, app);
    // In this layout the reference folder is var/lib/qv-fwupdater below the root instead of
    // app/Ref, so the tables, the drive data store and the plugins all move there.
    EXPECT_EQ(env.m_refFolder, data);
    EXPECT_EQ(env.m_devTblFile, data / "DeviceTable_e.xml");
    EXPECT_EQ(env.m_driveDataStoreFile, data / "DriveDataStore.ini");
    EXPECT_EQ(env.m_pluginFolder, data / "QVPlugin");
    EXPECT_EQ(env.m_keysFolder, root / "etc/qv-fwupdater/Keys");
    // The unpacking tool stays beside the back end in libexec, while the updater name resolves
    // into usr/bin.
    EXPECT_EQ(env.m_unzipExe, root / "usr/libexec/qv-fwupdater/unzippkg");
    EXPECT_EQ(env.m_updaterFile, root / "usr/bin/qv-fwupdater");
}

TEST(EnvironmentData, ServerUrlLengthLimit)
{
    const std::string base = "http://127.0.0.1/";
    struct Case {
        std::string value;
        bool ok;
        std::string expectedUrl;
    };
    const std::string long2046 = base + std::string(2046 - base.size(), 'a');
    const std::string long2047 = base + std::string(2047 - base.size(), 'a');
    const std::string slash2047 = base + std::string(2046 - base.size(), 'a') + "/";
    const Case cases[] = {
        {long2046, true, long2046 + "/"},
        {long2047, false, ""},
        {slash2047, true, slash2047},
        // Cut to 2047 characters by the buffer, the trailing "/" is lost.
        {long2047 + "/", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.size());
        ScopedLog log;
        Installation inst;
        inst.Configure("ServerURL=" + c.value + "\n");
        EnvironmentData env;
        // The sentinel shows that a refused URL leaves m_serverUrl as it was, rather than clearing
        // it or storing the cut text.
        env.m_serverUrl = "untouched";
        ASSERT_EQ(GetEnvironmentData(inst.ini, inst.app, env), c.ok);
        if (c.ok) {
            EXPECT_EQ(env.m_serverUrl, c.expectedUrl);
            EXPECT_EQ(env.m_pidTblUrl, c.expectedUrl + "Win/WinPidTable_e.xml");
            // An accepted URL logs nothing, not even when "/" was appended.
            EXPECT_TRUE(log.Lines().empty());
        } else {
            EXPECT_EQ(env.m_serverUrl, "untouched");
            EXPECT_EQ(log.Lines(), std::vector<std::string>{"*** SW_ERROR *** CUpdateController::GetEnvironmentData - "
                                                            "'ServerURL' path in " +
                                                            inst.ini.string() + " is too long"});
        }
    }
}

TEST(EnvironmentData, OtherOverlongValuesAreCutSilently)
{
    ScopedLog log;
    Installation inst;
    inst.Configure("DeviceTable=" + std::string(3000, 'd') + "\nQVSupportURL=" + std::string(2500, 's') + "\n");
    const EnvironmentData env = inst.Read();
    // Only ServerURL has its length checked. Other values are cut to 2047 characters and accepted
    // without a log line, so the 3000-character name keeps its first 2047 characters.
    EXPECT_EQ(env.m_devTblFile.filename().string(), std::string(2047, 'd'));
    EXPECT_EQ(env.m_supportUrl, std::string(2047, 's'));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(EnvironmentData, StandaloneModeOnlyWhenMarkerStandsFirst)
{
    struct Case {
        std::string value;
        bool standalone;
    };
    // The marker counts only as an exact, case-sensitive prefix of ServerURL. Text after it still
    // counts, but any character before it, a leading space included, does not.
    const Case cases[] = {
        {"ZORVEX_STANDALONE_MODE", true},
        {"ZORVEX_STANDALONE_MODE_offline/", true},
        // Quoted, or the INI reader would trim the space away.
        {"\" ZORVEX_STANDALONE_MODE\"", false},
        {"xZORVEX_STANDALONE_MODE", false},
        {"zorvex_standalone_mode", false},
        {"http://127.0.0.1/ZORVEX_STANDALONE_MODE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Installation inst;
        inst.Configure("ServerURL=" + c.value + "\n");
        const EnvironmentData env = inst.Read();
        // The two flags are always opposite: standalone mode means the network is treated as down.
        EXPECT_EQ(env.m_standaloneMode, c.standalone ? 1 : 0);
        EXPECT_EQ(env.m_networkUp, c.standalone ? 0 : 1);
    }
    // Any download still attempted goes to a URL that reaches nothing.
    Installation inst;
    inst.Configure("ServerURL=ZORVEX_STANDALONE_MODE\n");
    // The marker value still gets "/" and the table name appended, like any other server URL.
    EXPECT_EQ(inst.Read().m_devTblUrl, "ZORVEX_STANDALONE_MODE/DeviceTable_e.xml");
}

TEST(EnvironmentData, ConfiguredNamesStayBelowTheirFolder)
{
    Installation inst;
    // Leading separators are stripped, whether a single backslash, a double backslash or a slash.
    // An absolute-looking name is therefore still joined below Ref or the app folder.
    inst.Configure("PluginDirectory=\\Plugins\r\nUnzipPluginExe=/usr/bin/unzippkg\r\nUpdaterFileName=\\\\updater\r\n");
    const EnvironmentData env = inst.Read();
    EXPECT_EQ(env.m_pluginFolder, inst.app / "Ref" / "Plugins");
    // "/usr/bin/unzippkg" loses only its first slash, and the rest becomes three levels under Ref.
    EXPECT_EQ(env.m_unzipExe, inst.app / "Ref" / "usr" / "bin" / "unzippkg");
    EXPECT_EQ(env.m_updaterFile, inst.app / "updater");
}

TEST(EnvironmentData, NamesThatWouldLeaveTheirFolderAreRefused)
{
    // Each key that names a file or folder is tried with a ".." step in three forms: at the start,
    // after a real folder, and written with forward slashes.
    for (const char* key :
         {"DeviceTable", "PidTable", "PluginDirectory", "UnzipPluginExe", "UpdaterFileName", "KeysDirectory",
          "SimScenario", "SimStateFile", "AppDataLogDirName", "AppDataLogName", "CaCertificateFile"}) {
        for (const char* value : {"..\\UpdaterConfig.ini", "QVPlugin\\..\\..\\bin", "a/../../b"}) {
            SCOPED_TRACE(std::string(key) + "=" + value);
            ScopedLog log;
            Installation inst;
            inst.Configure(std::string(key) + "=" + value + "\n");
            // Read(false) checks that one refused value fails the whole read.
            inst.Read(false);
            EXPECT_TRUE(log.Contains("'" + std::string(key) + "' value \"" + value + "\" in " + inst.ini.string() +
                                     " is refused: a \"..\" step would leave its folder"));
        }
    }
    // Dots that are no step are names like any other.
    Installation inst;
    // Only a path step that is exactly ".." is refused, so "..plugins" and "Dev..e.xml" are
    // ordinary names.
    inst.Configure("PluginDirectory=..plugins\nDeviceTable=Dev..e.xml\n");
    EXPECT_EQ(inst.Read().m_pluginFolder, inst.app / "Ref" / "..plugins");
}

// Running as root, the file that chooses the server, the keys and the
// programs root runs must be one nobody else could have written.
TEST(EnvironmentData, RootTakesSettingsOnlyFromRootsOwnFile)
{
    // The test needs chown to hand the file to another user, which only root can do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make files of other owners";
    // In root mode, a file is accepted only when it is owned by uid 0 and has neither the group
    // nor the other write bit set.
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool ok;
    } cases[] = {
        {"root's, 0644", 0644, 0, true},
        {"another owner's", 0644, 65534, false},
        {"group may write", 0664, 0, false},
        {"others may write", 0666, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLog log;
        Installation inst;
        inst.Configure("ServerURL=http://127.0.0.1:8080/fw\n");
        // Group 0 is set as well, so that only the owner and the mode vary between cases.
        ASSERT_EQ(::chown(inst.ini.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(inst.ini.c_str(), c.mode), 0);
        EnvironmentData env;
        env.m_serverUrl = "untouched";
        EXPECT_EQ(GetEnvironmentData(inst.ini, inst.app, env, true), c.ok);
        EXPECT_EQ(env.m_serverUrl, c.ok ? "http://127.0.0.1:8080/fw/" : "untouched");
        EXPECT_EQ(log.Contains("the configuration file " + inst.ini.string() + " is refused: running as root"), !c.ok);
        // Not root, the same file is read.
        EXPECT_TRUE(GetEnvironmentData(inst.ini, inst.app, env, false));
    }
    // A link to root's own file is refused too; a missing file gives the defaults.
    Installation inst;
    inst.Configure("");
    fs::rename(inst.ini, inst.dir / "real.ini");
    // The link's target is a root-owned 0644 file, which would pass on its own, so the refusal
    // comes from the path being a link.
    fs::create_symlink(inst.dir / "real.ini", inst.ini);
    EnvironmentData env;
    EXPECT_FALSE(GetEnvironmentData(inst.ini, inst.app, env, true));
    fs::remove(inst.ini);
    // Once the link is removed the file is missing, and a missing file gives the defaults and
    // true, even in root mode.
    EXPECT_TRUE(GetEnvironmentData(inst.ini, inst.app, env, true));
}

// The authorities HTTPS servers are checked against: relative to the
// configuration's folder; as root, only from a file root alone could have
// written (a swapped one would let anyone pose as the server).
TEST(EnvironmentData, CaCertificateFile)
{
    Installation inst;
    // Without the key, caFile stays empty rather than taking a default path.
    EXPECT_EQ(inst.Read().m_download.caFile, fs::path());
    inst.Configure("CaCertificateFile=certs\\mirror-ca.pem\n");
    // A relative value is joined below the reference folder, with backslashes turned into
    // separators.
    EXPECT_EQ(inst.Read().m_download.caFile, inst.app / "Ref" / "certs" / "mirror-ca.pem");
    // An absolute certificate path is kept as written, unlike UnzipPluginExe, whose leading
    // separator is stripped.
    const fs::path absolute = inst.dir / "ca.pem";
    WriteFile(absolute, "certificate");
    inst.Configure("CaCertificateFile=" + absolute.string() + "\n");
    EnvironmentData env;
    // The real root flag is passed in, so a test file owned by a non-root user is checked as root
    // only when the process actually is root.
    ASSERT_TRUE(GetEnvironmentData(inst.ini, inst.app, env, ::geteuid() == 0));
    EXPECT_EQ(env.m_download.caFile, absolute);
    if (::geteuid() != 0)
        return;
    // Giving the certificate another owner makes the root read fail, even though the configuration
    // file itself still passes.
    ASSERT_EQ(::chown(absolute.c_str(), 65534, 0), 0);
    ScopedLog log;
    EXPECT_FALSE(GetEnvironmentData(inst.ini, inst.app, env, true));
    EXPECT_TRUE(log.Contains("'CaCertificateFile' " + absolute.string() + " is refused: running as root"));
    EXPECT_TRUE(GetEnvironmentData(inst.ini, inst.app, env, false));
}

TEST(EnvironmentData, DeviceBackendMustBeKnown)
{
    // Back end names match without regard to case. An unknown or empty value fails the read, logs
    // the value and leaves the back end at Linux.
    const struct {
        const char* value;
        bool ok;
        DeviceBackend backend;
    } cases[] = {
        {"linux", true, DeviceBackend::Linux}, {"SIM", true, DeviceBackend::Sim},
        {"Sim", true, DeviceBackend::Sim},     {"simulated", false, DeviceBackend::Linux},
        {"", false, DeviceBackend::Linux},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedLog log;
        Installation inst;
        inst.Configure(std::string("DeviceBackend=") + c.value + "\n");
        EnvironmentData env;
        ASSERT_EQ(GetEnvironmentData(inst.ini, inst.app, env), c.ok);
        EXPECT_EQ(env.m_deviceBackend, c.backend);
        EXPECT_EQ(log.Contains("'DeviceBackend' value \"" + std::string(c.value) + "\""), !c.ok);
    }
}

TEST(EnvironmentData, SimScenarioAndStateFiles)
{
    const struct {
        const char* configured; // null: the key is absent
        fs::path expected;      // relative to the reference folder unless absolute
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"Scenarios\\normal.scn", "Scenarios/normal.scn"},
        {"\\srv\\normal.scn", "/srv/normal.scn"}, // a separator is a separator, also at the start
        {"/srv/scenarios/normal.scn", "/srv/scenarios/normal.scn"},
    };
    for (const char* key : {"SimScenario", "SimStateFile"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + "=" + (c.configured == nullptr ? "(absent)" : c.configured));
            Installation inst;
            inst.Configure(c.configured == nullptr
                               ? std::string("DeviceBackend=sim\n")
                               : "DeviceBackend=sim\n" + std::string(key) + "=" + c.configured + "\n");
            const EnvironmentData env = inst.Read();
            // Relative expectations are joined under app/Ref, and absolute ones are compared as
            // they are. A backslash-led value therefore ends up absolute here, unlike
            // PluginDirectory, whose leading separator is stripped.
            const fs::path expected =
                c.expected.empty() || c.expected.is_absolute() ? c.expected : inst.app / "Ref" / c.expected;
            const bool scenario = std::string(key) == "SimScenario";
            EXPECT_EQ(scenario ? env.m_simScenarioFile : env.m_simStateFile, expected);
            // Each key names its own file only.
            EXPECT_EQ(scenario ? env.m_simStateFile : env.m_simScenarioFile, fs::path());
        }
    }
}

TEST(EnvironmentData, BatteryThresholdIsAPercentageAndNonsenseKeepsTheDefault)
{
    Installation inst;
    // With no key the threshold is 25.
    EXPECT_EQ(inst.Read().m_minBatteryPercent, 25u);
    const struct {
        const char* value;
        unsigned expected;
    } cases[] = {{"40", 40}, {"0", 0}, {"100", 100}, {"101", 25}, {"-5", 25}, {"12%", 25}, {"x", 25}, {" ", 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // inst is reused, and each Configure replaces the previous value rather than adding to it.
        inst.Configure(std::string("MinimumBatteryPercent=") + c.value + "\n");
        EXPECT_EQ(inst.Read().m_minBatteryPercent, c.expected);
    }
}

TEST(EnvironmentData, DownloadLimitsAreConfigurationKeysAndNonsenseKeepsTheDefault)
{
    Installation inst;
    inst.Configure("DownloadTimeLimit=30\nDownloadMinimumRate=100\nDownloadMinimumRateTime=5\n"
                   "TableSizeLimit=65536\nFileSizeLimit=1048576\nKeysDirectory=Mirror\\keys\n");
    EnvironmentData env = inst.Read();
    EXPECT_EQ(env.m_download.timeLimit, std::chrono::seconds(30));
    EXPECT_EQ(env.m_download.lowSpeedBytesPerSecond, 100);
    EXPECT_EQ(env.m_download.lowSpeedTime, std::chrono::seconds(5));
    EXPECT_EQ(env.m_download.maxTableBytes, 65536u);
    EXPECT_EQ(env.m_download.maxFileBytes, 1048576u);
    // KeysDirectory is joined below Ref like the other configured names.
    EXPECT_EQ(env.m_keysFolder, inst.app / "Ref" / "Mirror" / "keys");

    // Zero, a negative value, trailing junk, a number beyond any integer range and a blank each
    // keep the default, so a default-built DownloadSettings supplies the expected values.
    for (const char* bad : {"0", "-5", "12x", "99999999999999999999999", " "}) {
        SCOPED_TRACE(bad);
        inst.Configure(std::string("DownloadTimeLimit=") + bad + "\nTableSizeLimit=" + bad + "\n");
        env = inst.Read();
        EXPECT_EQ(env.m_download.timeLimit, DownloadSettings().timeLimit);
        EXPECT_EQ(env.m_download.maxTableBytes, DownloadSettings().maxTableBytes);
    }
}
