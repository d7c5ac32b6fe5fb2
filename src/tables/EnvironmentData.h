// Every setting of the configuration file and every server URL and local
// path derived from it, computed once at the start of a run and never
// changed afterwards. The controller owns one of these; the downloads, the
// tables, the plug-in package and the record store take their names from it.
#pragma once

#include "platform/PlatformBackend.h"
#include "platform/RootTrust.h"
#include "tables/UrlDownloader.h"

#include <filesystem>
#include <string>

// Which drive layer the program talks to: the real Linux devices, or the
// simulated drives used by the tests and the demonstration.
using DeviceBackend = platform::DeviceBackend;

struct EnvironmentData {
    // Folders and the configuration file.
    std::filesystem::path m_appFolder; // folder of the running executable
    // The machine's data for this copy: m_appFolder/Ref beside the program,
    // /var/lib/qv-fwupdater installed (platform::LayoutOf).
    std::filesystem::path m_refFolder;
    std::filesystem::path m_iniFile; // as handed in (empty: every key takes its default)

    // Server URLs; m_serverUrl always ends in "/".
    std::string m_serverUrl;
    std::string m_devTblUrl;
    std::string m_pidTblUrl;
    // The tables' paths below the server URL: what their signatures cover.
    std::string m_devTblSignedName;
    std::string m_pidTblSignedName;
    // The page named in the initialisation-error text (the dialog's SupportUrl).
    std::string m_supportUrl;
    // Where the network check knocks; never the download server.
    std::string m_connectivityCheckUrl;

    // Local files and folders below the reference folder (folders carry no
    // trailing separator); the keys' folder is below the configuration's
    // folder and the unpacking tool below the tools' folder (both the Ref
    // folder beside the program).
    std::filesystem::path m_devTblFile;
    std::filesystem::path m_devTblPlainFile;
    std::filesystem::path m_devTblTempFile;
    std::filesystem::path m_driveDataStoreFile;
    std::filesystem::path m_pidTblFile;
    std::filesystem::path m_pidTblPlainFile;
    std::filesystem::path m_pidTblTempFile;
    std::filesystem::path m_pluginFolder;
    std::filesystem::path m_pluginTmpFolder;
    std::filesystem::path m_unzipExe;
    std::filesystem::path m_updaterFile; // in the layout's bin folder (the application folder)
    // Public keys trusted besides the built-in ones ("KeysDirectory").
    std::filesystem::path m_keysFolder;
    // Debug builds only: unsigned downloads pass ("AcceptUnsignedFiles").
    bool m_acceptUnsigned = false;
    // Size caps, the overall time limit and the minimum rate of downloads.
    DownloadSettings m_download;

    // "MinimumBatteryPercent": a machine running on its battery with less
    // charge than this (0 to 100) is not flashed; 0 flashes at any charge.
    unsigned m_minBatteryPercent = 25;

    DeviceBackend m_deviceBackend = DeviceBackend::Linux;
    // The simulated system to run against ("SimScenario"): relative names
    // are below the reference folder, an absolute one is kept; empty (the
    // default) is a simulation without any drive.
    std::filesystem::path m_simScenarioFile;
    // "SimStateFile": where the simulated drives are kept between runs (as
    // a drive keeps its firmware, or loses it in a power cut); read with the
    // scenario and written when the run ends. Empty (the default): every
    // run starts from the scenario. Named like the scenario.
    std::filesystem::path m_simStateFile;

    // Flags (0 or 1, as the rest of the program reads them).
    unsigned char m_standaloneMode = 0; // ServerURL begins with the standalone marker
    unsigned char m_networkUp = 1;      // last network check; 0 in standalone mode
    unsigned char m_os32Bit = 1;        // set by the initialisation state
};

// The configuration file of a program installed in appFolder.
std::filesystem::path ConfigurationFileFor(const std::filesystem::path& appFolder);

// Reads the configuration file (an empty path or a missing file means every
// default) and fills env with every value and derived name. Writes one log
// line and returns false, leaving env unchanged, when the server URL is too
// long to be complete, the device backend is not one the program knows, a
// configured name has a ".." step (it would leave its folder), or, running
// as root (asRoot), the file is not one root may take settings from (see
// platform::MayUseFile: it chooses the server, the keys and the
// programs root runs).
[[nodiscard]] bool GetEnvironmentData(const std::filesystem::path& configFile, const std::filesystem::path& appFolder,
                                      EnvironmentData& env, bool asRoot = platform::RunningAsRoot());
