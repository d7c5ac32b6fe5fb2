// Puts in the plug-in folder what an update of one drive needs: the update
// module for its bridge (installed from the server's zip package, which the
// external unpacking tool unpacks), the firmware image and, for PLX bridges,
// the two copies of "versions1.bin". Files already in place are reused, so a
// repeated update of the same drive works offline. The controller fills a
// PluginFilesRequest from its configuration and device-table members and
// turns a false result into its result code.
#pragma once

#include "platform/RootTrust.h"
#include "tables/UrlDownloader.h"

#include <filesystem>
#include <string>

struct PluginFilesRequest {
    // The installed update module: m_pluginFolder / <module name>, the same
    // name the module has at the top level of the package.
    std::filesystem::path m_moduleFile;
    // "a.b.c.d" as the device table gives it; compared as text with the
    // module's stamped version (so "1.02.0.0" never matches a module 1.2.0.0).
    std::string m_requiredModuleVersion;
    std::filesystem::path m_pluginFolder;
    // Where the package is unpacked before it is copied into the plug-in
    // folder; removed before and after each install.
    std::filesystem::path m_pluginTmpFolder;
    std::string m_pluginZipUrl;
    // The package's path below the server URL (what its signature covers),
    // the fixed local name it is fetched under, and its SHA-256.
    std::string m_pluginZipSignedName;
    std::filesystem::path m_pluginZipFile;
    std::string m_pluginZipSha256;
    // The sizes the device table declares for the package and the image
    // (0: none); a download longer than that is refused.
    uint64_t m_pluginZipSize = 0;
    uint64_t m_fwFileSize = 0;
    // The unpacking tool, started as `tool ZIP DEST`.
    std::filesystem::path m_unzipExe;
    std::string m_fwFileUrl;
    std::string m_fwFileSignedName;
    std::filesystem::path m_fwFile;
    // Bridge type 1 (PLX) only.
    std::string m_versionsBinUrl;
    std::string m_versionsBinSignedName = "Bin/PLX/versions1.bin";
    std::filesystem::path m_versionsBinFile;
    std::filesystem::path m_versionsBinFile64;
    int m_bridgeType = 0;
    // The last network check's answer (false in standalone mode as well).
    bool m_networkUp = true;
    // SHA-256 of the firmware image (64 hex digits, either case).
    std::string m_fwSha256;
};

class PluginInstaller {
public:
    // True when the installed module still carries the signature its
    // package brought (beside it, under the module's file name); logs why
    // not with prefix.
    [[nodiscard]] static bool ModuleSignatureHolds(const UrlDownloader& downloader,
                                                   const std::filesystem::path& moduleFile, const char* prefix);

    // Result codes of a failed DownloadPluginFiles, as the closing page knows them.
    static constexpr int kResultNoInternet = 2;
    static constexpr int kResultPluginDownloadFailed = 7;
    static constexpr int kResultFirmwareFileFailed = 8;

    static constexpr int kBridgeTypePlx = 1;

    // The downloads go through `downloader`, which must outlive the installer.
    explicit PluginInstaller(const UrlDownloader& downloader) : m_downloader(downloader) {}

    // True when the module of the required version, the firmware image and
    // (PLX) both version files are in place. On false, `resultCode` is set:
    // 7 for the package, the folders, the unpacking or the copy; 8 for the
    // firmware image or the version files; 2 instead of either whenever
    // request.m_networkUp is false. On true it is left alone. One log line
    // tells what failed.
    [[nodiscard]] bool DownloadPluginFiles(const PluginFilesRequest& request, int& resultCode) const;

    // Creates `destFolder` (which must not exist yet; its parent must) and
    // unpacks `zipFile` into it with the tool. False when the folder cannot
    // be created (logged) or the tool fails (left to the caller to log).
    [[nodiscard]] static bool UnzipDevicePlugin(const std::filesystem::path& destFolder,
                                                const std::filesystem::path& unzipExe,
                                                const std::filesystem::path& zipFile);

    // Runs `tool ZIP DEST` (an argument vector, no shell) and waits for it
    // without a time limit. The tool's exit code; 128 + the signal when a
    // signal ended it; 1, with a log line, when it could not be started or,
    // running as root (asRoot), is not a file only root could have put there
    // (platform::IsRootOnlyFile).
    [[nodiscard]] static int LaunchUnzipPkg(const std::filesystem::path& tool, const std::filesystem::path& zipFile,
                                            const std::filesystem::path& destFolder,
                                            bool asRoot = platform::RunningAsRoot());

private:
    const UrlDownloader& m_downloader;
};
