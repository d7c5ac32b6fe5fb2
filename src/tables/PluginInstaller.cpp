#include "tables/PluginInstaller.h"

#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdSupport.h"
#include "framework/ProgramException.h"
#include "framework/SupportFunctions.h"
#include "framework/TextFormat.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileAccess.h"
#include "platform/Process.h"
#include "platform/RootTrust.h"
#include "tables/FileSha256.h"

#include <array>
#include <cerrno>
#include <cstdio>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "*** SW_ERROR *** CUpdateController::DownloadPluginFiles -";
constexpr const char* kWarningPrefix = "*** SW_WARNING *** CUpdateController::DownloadPluginFiles -";
constexpr const char* kUnzipPrefix = "CUpdateController::UnzipDevicePlugin -";
constexpr const char* kLaunchPrefix = "LaunchUnzipPkg -";

unsigned long Err()
{
    return LastSystemError();
}

bool IsRegularFile(const fs::path& path)
{
    const auto facts = platform::FactsOf(path, platform::Links::DoNotFollow);
    return facts && facts->type == platform::EntryType::File;
}

// Removes a file without disturbing errno, for clean-up after a failure
// whose error is still to be reported.
void RemoveQuietly(const fs::path& path)
{
    const int saved = errno;
    (void)platform::RemoveFileIfPresent(path);
    errno = saved;
}

// Copies a file so that the destination holds either its old contents or
// the whole copy, whenever the program stops.
bool CopyFileAtomically(const fs::path& source, const fs::path& destination)
{
    const platform::UniqueFd in = platform::OpenForReading(source);
    if (in.Get() < 0)
        return false;
    platform::AtomicFileWriter out;
    bool ok = out.Open(destination);
    std::array<char, 64 * 1024> buffer{};
    while (ok) {
        const ssize_t n = platform::ReadSome(in.Get(), buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0 && out.Commit();
            break;
        }
        ok = out.Write(buffer.data(), static_cast<size_t>(n));
    }
    return ok;
}

// One DownloadPluginFiles call. A failing step sets the result code and the
// one log line, which the caller writes as the operation ends.
class PluginFilesRun {
public:
    PluginFilesRun(const PluginFilesRequest& request, const UrlDownloader& downloader, int& code, std::string& message)
        : r(request), m_downloader(downloader), m_code(code), m_message(message)
    {
    }

    bool Run()
    {
        if (!ModuleIsCurrent() && !InstallPackage())
            return false;
        bool freshPlxImage = false;
        if (!ProvideFirmwareImage(freshPlxImage))
            return false;
        return ProvideVersionFiles(freshPlxImage);
    }

private:
    bool Fail(int code, std::string message)
    {
        m_code = code;
        m_message = std::move(message);
        return false;
    }

    // A module of the right version is reused only while its signature
    // holds; otherwise its package is installed again.
    bool ModuleIsCurrent() const
    {
        std::string version;
        return FileExists(r.m_moduleFile.string()) && GetAppVersionString(r.m_moduleFile.string(), version) &&
               version == r.m_requiredModuleVersion &&
               PluginInstaller::ModuleSignatureHolds(m_downloader, r.m_moduleFile, kWarningPrefix);
    }

    // The package and the unpacked copy of it go once the install ends,
    // whichever way: a corrupt package leaves nothing behind.
    struct PackageLeftovers {
        const PluginFilesRequest& r;
        ~PackageLeftovers()
        {
            signing::RemoveWithSignature(r.m_pluginZipFile);
            if (IsDirectory(r.m_pluginTmpFolder.string()))
                (void)CQvFwUpdSupport::DeleteFilesOrDirectories(r.m_pluginTmpFolder.string());
        }
    };

    bool InstallPackage()
    {
        const std::string pluginFolder = r.m_pluginFolder.string();
        if (!platform::CreateFolder(pluginFolder)) {
            const int error = errno;
            if (error != EEXIST || !IsDirectory(pluginFolder)) {
                errno = error;
                return Fail(PluginInstaller::kResultPluginDownloadFailed,
                            FormatText("%s Failed to create the primary Plugin directory %s err:0x%X", kPrefix,
                                       pluginFolder.c_str(), LastSystemError()));
            }
        }
        // A stale package must not be unpacked if the download fails.
        if (FileExists(r.m_pluginZipFile.string()) && !platform::RemoveFileIfPresent(r.m_pluginZipFile))
            return Fail(PluginInstaller::kResultPluginDownloadFailed,
                        FormatText("%s Failed to delete an old version of the Plugin package zip file %s err:0x%X",
                                   kPrefix, r.m_pluginZipFile.c_str(), LastSystemError()));
        const PackageLeftovers leftovers{r};
        if (!m_downloader.DownloadSignedFile(r.m_pluginZipUrl, r.m_pluginZipSignedName, r.m_pluginZipFile,
                                             MostBytes(r.m_pluginZipSize)))
            return Fail(PluginInstaller::kResultPluginDownloadFailed,
                        FormatText("%s Failed to download the Plugin package zip file %s err:0x%X", kPrefix,
                                   r.m_pluginZipUrl.c_str(), LastSystemError()));
        std::string actual;
        if (!FileSha256(r.m_pluginZipFile, actual) || !SameSha256(actual, r.m_pluginZipSha256))
            return Fail(PluginInstaller::kResultPluginDownloadFailed,
                        FormatText("%s Plugin package zip file %s from %s has SHA-256 %s, expected %s; it is not "
                                   "unpacked",
                                   kPrefix, r.m_pluginZipFile.c_str(), r.m_pluginZipUrl.c_str(), actual.c_str(),
                                   r.m_pluginZipSha256.c_str()));
        // Whatever a crashed run left there must not slip into the plug-in folder.
        const std::string tmpFolder = r.m_pluginTmpFolder.string();
        if (IsDirectory(tmpFolder) && !CQvFwUpdSupport::DeleteFilesOrDirectories(tmpFolder))
            return Fail(PluginInstaller::kResultPluginDownloadFailed,
                        FormatText("%s Failed to Delete the temporary Plugin Directory %s for package zip file %s "
                                   "err:0x%X",
                                   kPrefix, tmpFolder.c_str(), r.m_pluginZipFile.c_str(), LastSystemError()));
        if (!PluginInstaller::UnzipDevicePlugin(r.m_pluginTmpFolder, r.m_unzipExe, r.m_pluginZipFile))
            return Fail(PluginInstaller::kResultPluginDownloadFailed,
                        FormatText("%s Failed to unzip Plugin package zip file %s err:0x%X", kPrefix,
                                   r.m_pluginZipFile.c_str(), LastSystemError()));
        if (!CopyPackage())
            return Fail(PluginInstaller::kResultPluginDownloadFailed,
                        FormatText("%s Failed to copy temporary Plugin folder contents from %s to main Plugin folder "
                                   "err:0x%X",
                                   kPrefix, tmpFolder.c_str(), LastSystemError()));
        (void)CQvFwUpdSupport::DeleteFilesOrDirectories(tmpFolder);
        return true;
    }

    // The version check trusts whatever module it finds, so the new module
    // must appear only once everything else of its package is in place: it
    // travels under a hidden name and takes its own name by a rename at the
    // very end. A copy that fails or is cut short leaves the old module (or
    // none), and the next run installs the package again.
    bool CopyPackage()
    {
        const std::string moduleName = r.m_moduleFile.filename().string();
        const std::string heldName = "." + moduleName + ".incoming";
        const fs::path heldInPlugin = r.m_pluginFolder / heldName;
        bool held = false;
        if (!moduleName.empty() && IsRegularFile(r.m_pluginTmpFolder / moduleName)) {
            if (std::rename((r.m_pluginTmpFolder / moduleName).c_str(), (r.m_pluginTmpFolder / heldName).c_str()) != 0)
                return false;
            held = true;
        }
        if (!CQvFwUpdSupport::CopyDirectoryContents(r.m_pluginTmpFolder.string(), r.m_pluginFolder.string())) {
            if (held)
                RemoveQuietly(heldInPlugin);
            return false;
        }
        if (held && std::rename(heldInPlugin.c_str(), (r.m_pluginFolder / moduleName).c_str()) != 0) {
            RemoveQuietly(heldInPlugin);
            return false;
        }
        return true;
    }

    // The configured cap, or the size the table declares when it is smaller.
    uint64_t MostBytes(uint64_t declared) const
    {
        const uint64_t cap = m_downloader.Settings().maxFileBytes;
        return declared != 0 && declared < cap ? declared : cap;
    }

    bool DownloadFirmwareFile(const std::string& url, const std::string& signedName, const fs::path& file,
                              uint64_t declaredSize = 0)
    {
        if (m_downloader.DownloadSignedFile(url, signedName, file, MostBytes(declaredSize)))
            return true;
        return Fail(PluginInstaller::kResultFirmwareFileFailed,
                    FormatText("%s Failed to download firmware update file %s to %s, err:0x%X", kPrefix, url.c_str(),
                               file.c_str(), LastSystemError()));
    }

    bool ProvideFirmwareImage(bool& freshPlxImage)
    {
        if (!IsSha256Text(r.m_fwSha256))
            return Fail(PluginInstaller::kResultFirmwareFileFailed,
                        FormatText("%s The SHA-256 \"%s\" given for firmware update file %s is not 64 hex digits",
                                   kPrefix, r.m_fwSha256.c_str(), r.m_fwFile.c_str()));
        bool fresh = false;
        if (!FileExists(r.m_fwFile.string())) {
            if (!DownloadFirmwareFile(r.m_fwFileUrl, r.m_fwFileSignedName, r.m_fwFile, r.m_fwFileSize))
                return false;
            fresh = true;
        }
        if (!VerifyFirmwareImage(fresh))
            return false;
        freshPlxImage = fresh && r.m_bridgeType == PluginInstaller::kBridgeTypePlx;
        return true;
    }

    // An image whose digest differs from the table's (cut short on an
    // earlier run, damaged on disk, or swapped on the way) never reaches the
    // drive. It is fetched once more, since a bad transfer is the likely
    // cause; a second wrong digest means the server's file is wrong.
    bool VerifyFirmwareImage(bool& fresh)
    {
        const std::string& expected = r.m_fwSha256;
        std::string actual;
        if (!ReadDigest(actual))
            return false;
        if (SameSha256(actual, expected))
            return true;
        WriteLogIfOpen(FormatText("%s Firmware update file %s has SHA-256 %s, expected %s; downloading it again",
                                  kWarningPrefix, r.m_fwFile.c_str(), actual.c_str(), expected.c_str()));
        if (!platform::RemoveFileIfPresent(r.m_fwFile))
            return Fail(PluginInstaller::kResultFirmwareFileFailed,
                        FormatText("%s Failed to delete firmware update file %s with the wrong SHA-256, err:0x%X",
                                   kPrefix, r.m_fwFile.c_str(), LastSystemError()));
        if (!DownloadFirmwareFile(r.m_fwFileUrl, r.m_fwFileSignedName, r.m_fwFile, r.m_fwFileSize))
            return false;
        fresh = true;
        if (!ReadDigest(actual))
            return false;
        if (SameSha256(actual, expected))
            return true;
        signing::RemoveWithSignature(r.m_fwFile);
        return Fail(PluginInstaller::kResultFirmwareFileFailed,
                    FormatText("%s Firmware update file %s from %s has SHA-256 %s, expected %s; the file was deleted",
                               kPrefix, r.m_fwFile.c_str(), r.m_fwFileUrl.c_str(), actual.c_str(), expected.c_str()));
    }

    bool ReadDigest(std::string& digest)
    {
        if (FileSha256(r.m_fwFile, digest))
            return true;
        return Fail(PluginInstaller::kResultFirmwareFileFailed,
                    FormatText("%s Failed to read firmware update file %s to check its SHA-256, err:0x%X", kPrefix,
                               r.m_fwFile.c_str(), LastSystemError()));
    }

    bool ProvideVersionFiles(bool freshPlxImage)
    {
        const bool plx = r.m_bridgeType == PluginInstaller::kBridgeTypePlx;
        // A kept copy whose signature no longer holds counts as missing.
        const auto usable = [this](const fs::path& file) {
            return FileExists(file.string()) &&
                   m_downloader.VerifyKeptFile(file, r.m_versionsBinSignedName, kWarningPrefix);
        };
        if (plx && (!usable(r.m_versionsBinFile) || !usable(r.m_versionsBinFile64))) {
            if (!r.m_networkUp)
                return Fail(PluginInstaller::kResultFirmwareFileFailed,
                            FormatText("%s the PLX versions1.bin file missing, and we do not have an Internet server "
                                       "connection to download it.",
                                       kPrefix));
        } else if (!(r.m_networkUp && freshPlxImage)) {
            return true;
        }
        // A fresh image needs the version file that goes with it; an old one
        // kept beside a new image (or the other way round) would mislead the
        // module, so a failed fetch leaves neither copy.
        if (!DownloadFirmwareFile(r.m_versionsBinUrl, r.m_versionsBinSignedName, r.m_versionsBinFile)) {
            RemoveVersionFiles();
            return false;
        }
        if (!CopyFileAtomically(signing::SignatureFileOf(r.m_versionsBinFile),
                                signing::SignatureFileOf(r.m_versionsBinFile64)) ||
            !CopyFileAtomically(r.m_versionsBinFile, r.m_versionsBinFile64)) {
            const unsigned long error = Err();
            RemoveVersionFiles();
            return Fail(PluginInstaller::kResultFirmwareFileFailed,
                        FormatText("%s Failed to Copy file %s to %s, err:0x%lX", kPrefix, r.m_versionsBinFile.c_str(),
                                   r.m_versionsBinFile64.c_str(), error));
        }
        return true;
    }

    void RemoveVersionFiles()
    {
        signing::RemoveWithSignature(r.m_versionsBinFile);
        signing::RemoveWithSignature(r.m_versionsBinFile64);
    }

    const PluginFilesRequest& r;
    const UrlDownloader& m_downloader;
    int& m_code;
    std::string& m_message;
};

} // namespace

bool PluginInstaller::ModuleSignatureHolds(const UrlDownloader& downloader, const fs::path& moduleFile,
                                           const char* prefix)
{
    return downloader.VerifyKeptFile(moduleFile, moduleFile.filename().string(), prefix);
}

bool PluginInstaller::DownloadPluginFiles(const PluginFilesRequest& request, int& resultCode) const
{
    int code = 0;
    std::string message;
    try {
        if (PluginFilesRun(request, m_downloader, code, message).Run())
            return true;
    } catch (const ProgramException& e) {
        const unsigned error = LastSystemError();
        message = FormatText("%s Program Exception, error:0x%X, Plugin download failed %s", kPrefix, error,
                             e.GetErrorText().c_str());
    } catch (...) {
        const unsigned long error = Err();
        if (!message.empty())
            WriteLogIfOpen(message);
        message = FormatText("%s Unexpected Exception, err:0x%lX", kPrefix, error);
    }
    if (code == 0)
        code = kResultPluginDownloadFailed;
    if (!message.empty())
        WriteLogIfOpen(message);
    // Without the Internet, that is the cause the user can act on.
    if (!request.m_networkUp)
        code = kResultNoInternet;
    resultCode = code;
    return false;
}

bool PluginInstaller::UnzipDevicePlugin(const fs::path& destFolder, const fs::path& unzipExe, const fs::path& zipFile)
{
    try {
        // The caller has removed a left-over folder: one that exists now is
        // not ours to unpack into.
        if (!platform::CreateFolder(destFolder)) {
            WriteLogIfOpen(FormatText("%s Failed to Create Temporary Plugin Directory %s Error:0x%lX", kUnzipPrefix,
                                      destFolder.c_str(), Err()));
            return false;
        }
        // Our tool unpacks into a work folder beside the destination and
        // removes it itself, so nothing of it is left to clear away in the
        // system's temporary folder.
        return LaunchUnzipPkg(unzipExe, zipFile, destFolder) == 0;
    } catch (...) {
        WriteLogIfOpen(FormatText("%s Unexpected Exception destFolder: %s  Plugin Zip:%s Error:0x%lX", kUnzipPrefix,
                                  destFolder.c_str(), zipFile.c_str(), Err()));
    }
    return false;
}

int PluginInstaller::LaunchUnzipPkg(const fs::path& tool, const fs::path& zipFile, const fs::path& destFolder,
                                    bool asRoot)
{
    // The configured tool is a file, never a name to look up in PATH.
    fs::path program = tool;
    if (!program.empty() && !program.has_parent_path())
        program = fs::path(".") / program;
    platform::Process process;
    if (program.empty()) {
        errno = ENOENT;
    } else if (!platform::MayUseFile(program, asRoot)) {
        // Root runs no tool that someone else could have put there or changed.
        WriteLogIfOpen(FormatText("%s %s is not started: running as root, the tool must be a regular file owned by "
                                  "root that nobody else can write, in folders only root can change",
                                  kLaunchPrefix, program.c_str()));
        errno = EPERM;
        return 1;
    } else if (process.Start({program.string(), zipFile.string(), destFolder.string()})) {
        const std::optional<platform::ExitStatus> status = process.Wait();
        if (!status)
            return 1;
        return status->exited ? status->code : 128 + status->signal;
    }
    WriteLogIfOpen(FormatText("%s CreateProcess failed, Last Error:0x%lX", kLaunchPrefix, Err()));
    return 1;
}
