#include "tables/EnvironmentData.h"

#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"
#include "platform/IniFile.h"
#include "platform/SystemPaths.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <strings.h>

namespace {

constexpr const char* kPrefix = "*** SW_ERROR *** CUpdateController::GetEnvironmentData -";
constexpr const char* kSection = "FW Updater";
// Every key is read through one work buffer of this many characters, so a
// value keeps at most one less.
constexpr size_t kWorkBufferChars = 2048;

// Plain http only when the configuration names it; the files are signed either way.
constexpr const char* kDefaultServerUrl = "https://downloads.quillvane.com/fwupdater";
constexpr const char* kDefaultSupportUrl = "http://support.quillvane.com/product/download.asp";
// The maker's product web site: it answers whenever the Internet is there,
// even while the download server is down for maintenance.
constexpr const char* kDefaultConnectivityCheckUrl = "http://www.quillvane.com";
constexpr const char* kStandaloneMarker = "ZORVEX_STANDALONE_MODE";

// A relative name from the configuration, placed below folder. A leading
// separator must not turn it into an absolute path that leaves the folder.
std::filesystem::path Below(const std::filesystem::path& folder, const std::string& configured)
{
    return folder / platform::ConfiguredRelativePath(configured).relative_path();
}

// A whole number of at least 1 for a limit; anything else keeps the default
// and says so.
template <typename T> void ReadLimit(const platform::IniFile& ini, const char* key, T& value)
{
    const std::string text = ini.GetString(kSection, key, "", kWorkBufferChars);
    if (text.empty())
        return;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || parsed == 0 ||
        parsed > static_cast<unsigned long long>(std::numeric_limits<long>::max())) {
        WriteLogIfOpen(FormatText("*** SW_WARNING *** CUpdateController::GetEnvironmentData - '%s' value \"%s\" is "
                                  "not a whole number above 0; the default is used",
                                  key, text.c_str()));
        return;
    }
    value = static_cast<T>(parsed);
}

bool ParseDeviceBackend(const std::string& text, DeviceBackend& backend)
{
    if (::strcasecmp(text.c_str(), "linux") == 0) {
        backend = DeviceBackend::Linux;
        return true;
    }
    if (::strcasecmp(text.c_str(), "sim") == 0) {
        backend = DeviceBackend::Sim;
        return true;
    }
    return false;
}

// A percentage from 0 to 100; anything else keeps the default.
void ReadPercent(const platform::IniFile& ini, const char* key, unsigned& value)
{
    const std::string text = ini.GetString(kSection, key, "", kWorkBufferChars);
    if (text.empty())
        return;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || parsed > 100) {
        WriteLogIfOpen(FormatText("*** SW_WARNING *** CUpdateController::GetEnvironmentData - '%s' value \"%s\" is "
                                  "not a whole number from 0 to 100; the default is used",
                                  key, text.c_str()));
        return;
    }
    value = static_cast<unsigned>(parsed);
}

// The keys whose values name files or folders below a folder of the
// installation or the data folder.
constexpr const char* kNameKeys[] = {"DeviceTable",       "PidTable",          "PluginDirectory", "UnzipPluginExe",
                                     "UpdaterFileName",   "KeysDirectory",     "SimScenario",     "SimStateFile",
                                     "CaCertificateFile", "AppDataLogDirName", "AppDataLogName"};

bool BuildEnvironment(const std::filesystem::path& configFile, const std::filesystem::path& appFolder,
                      EnvironmentData& env, bool asRoot)
{
    // As root, settings that choose the server, the keys and the programs
    // root runs come only from a file nobody but root could have written.
    if (!platform::MayUseFile(configFile, asRoot)) {
        WriteLogIfOpen(FormatText("%s the configuration file %s is refused: running as root, it must be a regular "
                                  "file owned by root that nobody else can write, in folders only root can change",
                                  kPrefix, configFile.c_str()));
        return false;
    }
    platform::IniFile ini(configFile);
    // A file that exists but cannot be read gives the defaults, as a missing
    // one does: the document stays empty.
    if (!configFile.empty())
        (void)ini.Load();
    const auto read = [&ini](const char* key, const std::string& defaultValue) {
        return ini.GetString(kSection, key, defaultValue, kWorkBufferChars);
    };
    // A name below a folder must stay there.
    for (const char* key : kNameKeys) {
        const std::string value = read(key, "");
        if (platform::HasParentStep(value)) {
            WriteLogIfOpen(FormatText("%s '%s' value \"%s\" in %s is refused: a \"..\" step would leave its folder",
                                      kPrefix, key, value.c_str(), configFile.c_str()));
            return false;
        }
    }

    const platform::ProgramLayout layout = platform::LayoutOf(appFolder);
    env.m_appFolder = appFolder;
    env.m_refFolder = layout.dataFolder;
    env.m_iniFile = configFile;
    const std::filesystem::path& ref = env.m_refFolder;

    std::string server = read("ServerURL", kDefaultServerUrl);
    if (server.empty() || server.back() != '/') {
        // A value this long was cut by the buffer: it cannot be the whole URL.
        if (server.size() >= kWorkBufferChars - 1) {
            WriteLogIfOpen(FormatText("%s 'ServerURL' path in %s is too long", kPrefix, configFile.c_str()));
            return false;
        }
        server += '/';
    }
    env.m_serverUrl = server;

    // Standalone mode works offline from the files already in the
    // reference folder; the marker must stand at the very start.
    env.m_standaloneMode = env.m_serverUrl.rfind(kStandaloneMarker, 0) == 0 ? 1 : 0;
    if (env.m_standaloneMode)
        env.m_networkUp = 0;

    const std::string devTable = read("DeviceTable", "DeviceTable_e.xml");
    env.m_devTblUrl = server + devTable;
    env.m_devTblSignedName = devTable;
    env.m_devTblFile = Below(ref, devTable);
    env.m_devTblPlainFile = ref / "DeviceTable.xml";
    env.m_devTblTempFile = ref / "DeviceTable_t.xml";
    env.m_driveDataStoreFile = ref / "DriveDataStore.ini";

    const std::string pidTable = read("PidTable", "WinPidTable_e.xml");
    env.m_pidTblUrl = server + "Win/" + pidTable;
    env.m_pidTblSignedName = "Win/" + pidTable;
    env.m_pidTblFile = Below(ref, pidTable);
    env.m_pidTblPlainFile = ref / "WinPidTable.xml";
    env.m_pidTblTempFile = ref / "WinPidTable_t.xml";

    env.m_pluginFolder = Below(ref, read("PluginDirectory", "QVPlugin"));
    env.m_pluginTmpFolder = ref / "PluginTmp";

    env.m_unzipExe = Below(layout.toolsFolder, read("UnzipPluginExe", "UnzipPkg.exe"));
    env.m_updaterFile = Below(layout.binFolder, read("UpdaterFileName", "QVFirmwareUpdater.exe"));

    env.m_keysFolder = Below(layout.configFolder, read("KeysDirectory", "Keys"));
#ifndef NDEBUG
    env.m_acceptUnsigned = read("AcceptUnsignedFiles", "0") == "1";
#endif
    long seconds = static_cast<long>(env.m_download.timeLimit.count());
    ReadLimit(ini, "DownloadTimeLimit", seconds);
    env.m_download.timeLimit = std::chrono::seconds(seconds);
    ReadLimit(ini, "DownloadMinimumRate", env.m_download.lowSpeedBytesPerSecond);
    seconds = static_cast<long>(env.m_download.lowSpeedTime.count());
    ReadLimit(ini, "DownloadMinimumRateTime", seconds);
    env.m_download.lowSpeedTime = std::chrono::seconds(seconds);
    ReadLimit(ini, "TableSizeLimit", env.m_download.maxTableBytes);
    ReadLimit(ini, "FileSizeLimit", env.m_download.maxFileBytes);
    // The authorities a mirror's or a test server's certificate is checked
    // against; checking itself is never turned off. Relative to the
    // configuration's folder.
    if (const std::string ca = read("CaCertificateFile", ""); !ca.empty()) {
        const std::filesystem::path configured = platform::ConfiguredRelativePath(ca);
        env.m_download.caFile = configured.is_absolute() ? configured : Below(layout.configFolder, ca);
        if (!platform::MayUseFile(env.m_download.caFile, asRoot)) {
            WriteLogIfOpen(FormatText("%s 'CaCertificateFile' %s is refused: running as root, it must be a regular "
                                      "file owned by root that nobody else can write, in folders only root can change",
                                      kPrefix, env.m_download.caFile.c_str()));
            return false;
        }
    }

    ReadPercent(ini, "MinimumBatteryPercent", env.m_minBatteryPercent);

    env.m_supportUrl = read("QVSupportURL", kDefaultSupportUrl);
    env.m_connectivityCheckUrl = read("ConnectivityCheckUrl", kDefaultConnectivityCheckUrl);

    const std::string backend = read("DeviceBackend", "linux");
    // Guessing here could put real drives where simulated ones were meant.
    if (!ParseDeviceBackend(backend, env.m_deviceBackend)) {
        WriteLogIfOpen(FormatText("%s 'DeviceBackend' value \"%s\" in %s is neither linux nor sim", kPrefix,
                                  backend.c_str(), configFile.c_str()));
        return false;
    }
    // Relative names are below the reference folder, absolute ones kept.
    const auto simFile = [&](const char* key) {
        const std::string name = read(key, "");
        if (name.empty())
            return std::filesystem::path();
        const std::filesystem::path configured = platform::ConfiguredRelativePath(name);
        return configured.is_absolute() ? configured : Below(ref, name);
    };
    env.m_simScenarioFile = simFile("SimScenario");
    env.m_simStateFile = simFile("SimStateFile");
    return true;
}

} // namespace

std::filesystem::path ConfigurationFileFor(const std::filesystem::path& appFolder)
{
    return platform::LayoutOf(appFolder).ConfigFile();
}

bool GetEnvironmentData(const std::filesystem::path& configFile, const std::filesystem::path& appFolder,
                        EnvironmentData& env, bool asRoot)
{
    try {
        EnvironmentData built = env;
        if (!BuildEnvironment(configFile, appFolder, built, asRoot))
            return false;
        env = std::move(built);
        return true;
    } catch (const std::bad_alloc&) {
        WriteLogIfOpen(
            FormatText("%s allocation for a %d len TCHAR buf failed", kPrefix, static_cast<int>(kWorkBufferChars)));
    } catch (...) {
        WriteLogIfOpen(FormatText("%s Unexpected Exception thrown", kPrefix));
    }
    return false;
}
