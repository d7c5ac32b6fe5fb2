/*
 * Exercises PluginInstaller end to end against a local HTTP server that signs what it serves, a
 * real unpacking tool and temporary folders. Each fixture test builds a PluginFilesRequest, serves
 * a package and a firmware image, calls DownloadPluginFiles through Run, then checks the result
 * code, the log lines, how often each target was requested and what is left on disk. Run fills in
 * the package digest recorded by the last ServeZipBytes when the request names none, so a test
 * must serve its package before it runs. The tests outside the fixture drive LaunchUnzipPkg and
 * UnzipDevicePlugin directly, using a shell script that records the arguments it gets.
 */
#include "tables/PluginInstaller.h"

#include "framework/SupportFunctions.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedLog.h"
#include "support/TempDir.h"
#include "support/TestSigning.h"
#include "support/Undeletable.h"
#include "tables/FileSha256.h"
#include "tools/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::LocalHttpServer;
using testing_support::ReadFile;
using testing_support::ScopedLog;
using testing_support::SignatureText;
using testing_support::SignBeside;
using testing_support::TempDir;
using testing_support::Undeletable;
using testing_support::WriteFile;
using tools_test::MakeZip;
using tools_test::ZipEntry;
namespace fs = std::filesystem;

namespace {

// Every error line DownloadPluginFiles logs begins with this text; the tests build the lines they
// expect from it and from the request's own paths.
constexpr const char* kPrefix = "*** SW_ERROR *** CUpdateController::DownloadPluginFiles - ";
constexpr const char* kModuleName = "TestDevicePlugin.so";
constexpr const char* kOldModuleVersion = "2.31.400.65534"; // the version fixture's stamp
// Server targets. The signed name a request carries is the target without its leading slash, as
// Request and the signature test derive it.
constexpr const char* kZipPath = "/Plugins/TestDevicePlugin.zip";
constexpr const char* kFwPath = "/Firmware/fw1012.bin";
constexpr const char* kVersionsPath = "/Bin/PLX/versions1.bin";

// SHA-256 of FirmwareImage(), worked out with another tool.
constexpr const char* kImageSha256 = "95741598c478b2ca85febfa77221e0bfa1be03ffe789a015ad12963964e3ee62";

// Builds a 4096-byte image that cycles through 23 letters, so every call gives the same bytes and
// a fixed digest: byte i is 'A' + i % 23, so byte 23 is 'A' again and byte 25 is 'C'.
std::string FirmwareImage()
{
    std::string image;
    for (int i = 0; i < 4096; ++i)
        image.push_back(static_cast<char>('A' + i % 23));
    return image;
}

// Same length as FirmwareImage, differing only at offset 1000, so only the digest can tell the two
// apart. Byte 1000 is 'A' + 1000 % 23 = 'L', and flipping bit 0x20 makes it 'l'.
std::string CorruptImage()
{
    std::string image = FirmwareImage();
    image[1000] ^= 0x20; // one bit, as a bad sector or a bad transfer gives it
    return image;
}

std::string InstalledVersion(const fs::path& module)
{
    std::string version;
    return GetAppVersionString(module.string(), version) ? version : "<none>";
}

// compare limits the count to text's length, so a text shorter than start just compares unequal.
bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// symlink_status does not follow links, so a dangling symlink still counts as something left
// behind.
bool Exists(const fs::path& path)
{
    return fs::exists(fs::symlink_status(path));
}

// Every entry directly in a folder, sorted; for spotting left-over files.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no set order; sorting keeps the lists and failure messages stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh temporary folder with Ref inside it, a local server that signs what it
// serves, and an installer whose downloader points at that server with short timeouts.
class PluginInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears every proxy variable in both spellings so no proxy setting from the environment
        // can come between the downloader and the local server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
        fs::create_directories(Ref());
        // Makes the shared server sign what it serves below "/". The hostile server in the
        // signature test never calls this, which is what leaves its files unsigned.
        server.SignBelow("/");
    }

    fs::path Ref() const { return dir / "Ref"; }
    fs::path Plugin() const { return Ref() / "QVPlugin"; }

    // The files of one drive whose bridge is not a PLX one.
    PluginFilesRequest Request() const
    {
        PluginFilesRequest r;
        r.m_pluginFolder = Plugin();
        r.m_pluginTmpFolder = Ref() / "PluginTmp";
        r.m_moduleFile = Plugin() / kModuleName;
        // The version stamped in the fixture module, so a module freshly installed from the
        // package meets the request.
        r.m_requiredModuleVersion = QV_PLUGIN_FIXTURE_VERSION;
        r.m_pluginZipUrl = server.Url(kZipPath);
        // The name the signature must cover: the URL path without its leading slash, giving
        // "Plugins/TestDevicePlugin.zip".
        r.m_pluginZipSignedName = std::string(kZipPath).substr(1);
        r.m_pluginZipFile = Ref() / "PluginPackage.zip";
        r.m_unzipExe = QV_UNZIPPKG;
        r.m_fwFileUrl = server.Url(kFwPath);
        r.m_fwFileSignedName = std::string(kFwPath).substr(1);
        r.m_fwFile = Plugin() / "fw1012.bin";
        r.m_fwSha256 = kImageSha256;
        // Any bridge type other than kBridgeTypePlx, so no versions files are involved.
        r.m_bridgeType = 3;
        // Stands for the caller's network check. The cases that set it false expect code 2 where
        // the online ones get 7 or 8, and with it false the first test sees no request at all.
        r.m_networkUp = true;
        return r;
    }

    // The same request with the module's folder (and the module and image in
    // it) somewhere else, for a case that needs a folder of its own.
    PluginFilesRequest RequestWithPluginFolder(const fs::path& pluginFolder) const
    {
        PluginFilesRequest r = Request();
        r.m_pluginFolder = pluginFolder;
        r.m_moduleFile = pluginFolder / kModuleName;
        r.m_fwFile = pluginFolder / "fw1012.bin";
        return r;
    }

    // The same request on the PLX bridge. The image goes to x64/data, and the versions file is
    // fetched into both data and x64/data, the folders InstallCurrentModule creates.
    PluginFilesRequest PlxRequest() const
    {
        PluginFilesRequest r = Request();
        r.m_bridgeType = PluginInstaller::kBridgeTypePlx;
        r.m_fwFile = Plugin() / "x64" / "data" / "fw1012.bin";
        r.m_versionsBinUrl = server.Url(kVersionsPath);
        r.m_versionsBinFile = Plugin() / "data" / "versions1.bin";
        r.m_versionsBinFile64 = Plugin() / "x64" / "data" / "versions1.bin";
        return r;
    }

    // The module as a package carries it, with its signature.
    static std::vector<ZipEntry> SignedModule()
    {
        // The signature covers the module bytes under the module's bare file name, as the
        // signature would sit beside the module once unpacked.
        const std::string module = ReadFile(QV_PLUGIN_FIXTURE);
        return {{kModuleName, module}, {std::string(kModuleName) + ".sig", SignatureText(module, kModuleName)}};
    }

    // A package as the server holds it: the module at the top level, the
    // folders the PLX downloads need, and a file of its own.
    static std::vector<ZipEntry> Package()
    {
        // lib/helper.bin lets the tests see a package file replace an installed file of the same
        // name.
        return {SignedModule()[0],
                SignedModule()[1],
                {"data/", "", ZipEntry::Kind::Folder},
                {"x64/", "", ZipEntry::Kind::Folder},
                {"x64/data/", "", ZipEntry::Kind::Folder},
                {"lib/helper.bin", "helper from the package"}};
    }

    // Each package is built under a new name (built0.zip, built1.zip, ...), so no build overwrites
    // a zip made for an earlier case. The target parameter lets a test serve the package somewhere
    // other than kZipPath.
    void ServePackage(const std::vector<ZipEntry>& entries, const std::string& target = kZipPath)
    {
        const fs::path zip = dir / ("built" + std::to_string(m_zips++) + ".zip");
        MakeZip(zip, entries);
        ServeZipBytes(ReadFile(zip), target);
    }

    // Serves bytes as the package; the device table's digest of the package
    // (what Run puts into a request that names none) is theirs.
    void ServeZipBytes(const std::string& bytes, const std::string& target = kZipPath)
    {
        // The bytes go through a file because FileSha256 works on paths.
        // DeclaredSizesCapTheDownloads also measures served.zip to get the package length.
        WriteFile(dir / "served.zip", bytes);
        // An ASSERT in a helper returns only from the helper. If the digest fails, the test
        // carries on with the previous digest and the bytes are not served.
        ASSERT_TRUE(FileSha256(dir / "served.zip", m_packageSha256));
        server.Serve(target, 200, bytes);
    }

    // What a finished earlier run left: the current module and the image.
    void InstallCurrentModule(const PluginFilesRequest& r)
    {
        // data and x64/data are the folders PLX requests copy versions files into; a non-PLX
        // request just gets empty folders.
        fs::create_directories(Plugin() / "data");
        fs::create_directories(Plugin() / "x64" / "data");
        fs::create_directories(r.m_moduleFile.parent_path());
        // overwrite_existing lets a test call this again for a folder that already holds a module.
        fs::copy_file(QV_PLUGIN_FIXTURE, r.m_moduleFile, fs::copy_options::overwrite_existing);
        // Writes a signature for the module, under its bare name, next to the module, as an
        // unpacked package would leave it.
        SignBeside(r.m_moduleFile, kModuleName);
    }

    // Counts the requests the shared server recorded for exactly this target, so requests for a
    // ".sig" target are not included.
    int Requests(const std::string& target) const
    {
        const auto all = server.Requests();
        return static_cast<int>(std::count(all.begin(), all.end(), target));
    }

    // ok is what DownloadPluginFiles returned; code is the result code it wrote, or -1 if it wrote
    // none.
    struct Outcome {
        bool ok;
        int code;
    };
    // Takes the request by value so the default digest can be filled in without changing the
    // caller's copy. code starts at -1, so a success that leaves it alone reads as -1, which the
    // first test checks.
    Outcome Run(PluginFilesRequest r) const
    {
        if (r.m_pluginZipSha256.empty())
            r.m_pluginZipSha256 = m_packageSha256;
        int code = -1;
        const bool ok = installer.DownloadPluginFiles(r, code);
        return {ok, code};
    }

    // Members are built in declaration order and destroyed in reverse, so the log capture exists
    // before the server and installer are built and stays until after they are destroyed.
    ScopedLog log;
    TempDir dir;
    LocalHttpServer server;
    // The short connect and low-speed timeouts make a stalled download fail a case within seconds.
    // TestKeys are the keys signatures are checked against, which the stranger-key cases depend
    // on.
    UrlDownloader downloader{server.Url("/"),
                             [] {
                                 DownloadSettings s;
                                 s.connectTimeout = 2000ms;
                                 s.lowSpeedTime = 2s;
                                 return s;
                             }(),
                             testing_support::TestKeys()};
    // Declared after downloader, which it is built from.
    PluginInstaller installer{downloader};

private:
    // Gives ServePackage a new zip name for each build.
    int m_zips = 0;
    // The digest of the bytes ServeZipBytes served last; Run uses it when a request names no
    // digest.
    std::string m_packageSha256;
};

TEST_F(PluginInstallerTest, CurrentModuleAndPresentImageNeedNoNetwork)
{
    PluginFilesRequest r = Request();
    // Offline on purpose: with the current module and the right image present nothing should be
    // fetched, and any request would show up in server.Requests.
    r.m_networkUp = false;
    InstallCurrentModule(r);
    WriteFile(r.m_fwFile, FirmwareImage());

    const Outcome out = Run(r);

    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.code, -1) << "a success leaves the result code alone";
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(log.Lines().empty());
    // With no download and no unpack, neither the zip nor the temporary folder was ever created.
    EXPECT_FALSE(Exists(r.m_pluginZipFile));
    EXPECT_FALSE(Exists(r.m_pluginTmpFolder));
}

// The installed module is missing, older, or newer than the table asks for:
// the package is fetched, unpacked with the real tool and copied in.
TEST_F(PluginInstallerTest, ModuleMissingOrOfAnotherVersionIsInstalledFromThePackage)
{
    const struct {
        const char* name;
        const char* installed; // nullptr: no module installed
    } cases[] = {{"missing", nullptr}, {"older", QV_VERSION_FIXTURE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own plug-in folder, so the second case does not find the first case's
        // install.
        TempDir plugins;
        PluginFilesRequest r = RequestWithPluginFolder(plugins / "QVPlugin");
        if (c.installed != nullptr) {
            fs::create_directories(r.m_pluginFolder);
            // QV_VERSION_FIXTURE carries another version stamp (kOldModuleVersion), so the
            // installer must replace this module.
            fs::copy_file(c.installed, r.m_moduleFile);
            // The old helper shows that a package file replaces the installed one in place.
            // keep.txt shows that files the package lacks survive, so the copy merges into the
            // folder rather than replacing it.
            WriteFile(r.m_pluginFolder / "lib" / "helper.bin", "old helper");
            WriteFile(r.m_pluginFolder / "keep.txt", "not in the package");
        }
        // Rebuilt in each case, which also refreshes the digest Run fills in.
        ServePackage(Package());
        server.Serve(kFwPath, 200, FirmwareImage());

        const Outcome out = Run(r);

        ASSERT_TRUE(out.ok) << log.Contents();
        EXPECT_EQ(InstalledVersion(r.m_moduleFile), QV_PLUGIN_FIXTURE_VERSION);
        EXPECT_EQ(ReadFile(r.m_pluginFolder / "lib" / "helper.bin"), "helper from the package");
        EXPECT_TRUE(fs::is_directory(r.m_pluginFolder / "x64" / "data"));
        EXPECT_EQ(ReadFile(r.m_fwFile), FirmwareImage());
        if (c.installed != nullptr) {
            EXPECT_EQ(ReadFile(r.m_pluginFolder / "keep.txt"), "not in the package");
        }
        EXPECT_FALSE(Exists(r.m_pluginZipFile)) << "the package goes once it is installed";
        EXPECT_FALSE(Exists(r.m_pluginTmpFolder));
        EXPECT_TRUE(log.Lines().empty());
    }
    // Two cases with no image present, so each case makes one package request and one image
    // request.
    EXPECT_EQ(Requests(kZipPath), 2);
    EXPECT_EQ(Requests(kFwPath), 2);
}

TEST_F(PluginInstallerTest, LeadingZeroInTheRequiredVersionNeverMatches)
{
    PluginFilesRequest r = Request();
    r.m_requiredModuleVersion = "3.01.20.7"; // the module says 3.1.20.7
    // The module is current apart from the leading zero and the image is present, so only the
    // version check can cause a fetch.
    InstallCurrentModule(r);
    WriteFile(r.m_fwFile, FirmwareImage());
    ServePackage(Package());

    // Both runs succeed. The module installed by the first run is the same fixture, whose version
    // still differs from the required string, so the second run fetches the package again.
    EXPECT_TRUE(Run(r).ok);
    EXPECT_TRUE(Run(r).ok);

    EXPECT_EQ(Requests(kZipPath), 2) << "the package is fetched again on every run";
    // The image is present and matches the request's digest, so neither run asks for it.
    EXPECT_EQ(Requests(kFwPath), 0);
}

TEST_F(PluginInstallerTest, LeftOverTemporaryFolderIsRemovedBeforeUnpacking)
{
    const PluginFilesRequest r = Request();
    // The nested file shows that the stale folder is removed recursively. The old zip at the
    // package path must be replaced by the download rather than unpacked.
    WriteFile(r.m_pluginTmpFolder / "stale.txt", "from a crashed run");
    WriteFile(r.m_pluginTmpFolder / "lib" / "old.bin", "from a crashed run");
    WriteFile(r.m_pluginZipFile, "an old package that must not be unpacked");
    ServePackage(Package());
    server.Serve(kFwPath, 200, FirmwareImage());

    ASSERT_TRUE(Run(r).ok) << log.Contents();

    // Files from the stale folder would reach the plug-in folder if the package were unpacked on
    // top of it and everything were then copied over.
    EXPECT_FALSE(Exists(Plugin() / "stale.txt"));
    EXPECT_FALSE(Exists(Plugin() / "lib" / "old.bin"));
    EXPECT_EQ(ReadFile(Plugin() / "lib" / "helper.bin"), "helper from the package");
    EXPECT_FALSE(Exists(r.m_pluginTmpFolder));
}

TEST_F(PluginInstallerTest, TemporaryFolderThatCannotBeRemovedFailsTheInstall)
{
    const PluginFilesRequest r = Request();
    const fs::path stuck = r.m_pluginTmpFolder / "sub" / "stuck.bin";
    WriteFile(stuck, "x");
    // The test takes Errno() == 0 to mean the guard could not make the file undeletable, and skips
    // in that case. The file stays stuck for the guard's lifetime, which covers the whole run.
    Undeletable guard(stuck);
    if (guard.Errno() == 0)
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    ServePackage(Package());
    server.Serve(kFwPath, 200, FirmwareImage());

    const Outcome out = Run(r);

    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, PluginInstaller::kResultPluginDownloadFailed);
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u) << log.Contents();
    // The first line names the file that could not be removed; the installer's own line is
    // somewhere after it.
    EXPECT_NE(lines[0].find("Failed to delete file " + stuck.string()), std::string::npos);
    EXPECT_TRUE(log.Contains(std::string(kPrefix) + "Failed to Delete the temporary Plugin Directory " +
                             r.m_pluginTmpFolder.string() + " for package zip file " + r.m_pluginZipFile.string() +
                             " err:0x"))
        << log.Contents();
    // The failure comes before the unpack, so no module is installed and the image step is never
    // reached.
    EXPECT_FALSE(Exists(r.m_moduleFile));
    EXPECT_EQ(Requests(kFwPath), 0) << "the run ends at the failed step";
}

// The package cannot be unpacked: the tool is missing or rejects the file.
// Offline (the network check failed), the result is "no Internet" instead.
TEST_F(PluginInstallerTest, PackageThatCannotBeUnpackedFailsTheInstall)
{
    const struct {
        const char* name;
        const char* tool;
        bool corruptPackage;
        bool networkUp;
        int code;
    } cases[] = {
        {"tool missing", "/nonexistent/unzippkg", false, true, 7},
        {"tool missing, offline", "/nonexistent/unzippkg", false, false, 2},
        {"corrupt package", QV_UNZIPPKG, true, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log per case, so each case sees only its own lines.
        ScopedLog caseLog;
        TempDir ref;
        // Every path this test's runs can create is moved into the case's own TempDir. Only the
        // image path stays in the fixture's Ref, and these runs fail before the image step.
        PluginFilesRequest r = Request();
        r.m_unzipExe = c.tool;
        r.m_networkUp = c.networkUp;
        r.m_pluginFolder = ref / "QVPlugin";
        r.m_moduleFile = r.m_pluginFolder / kModuleName;
        r.m_pluginTmpFolder = ref / "PluginTmp";
        r.m_pluginZipFile = ref / "PluginPackage.zip";
        // 200 'Z' bytes cannot be a zip, so the real tool starts and fails, rather than failing to
        // launch.
        if (c.corruptPackage)
            ServeZipBytes(std::string(200, 'Z') + " is not a zip file");
        else
            ServePackage(Package());

        const Outcome out = Run(r);

        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.code, c.code);
        auto lines = caseLog.Lines();
        if (!c.corruptPackage) {
            ASSERT_FALSE(lines.empty());
            // 0x2 is ENOENT in hex. LaunchUnzipPkg logs this line before the installer logs its
            // own.
            EXPECT_EQ(lines.front(), "LaunchUnzipPkg - CreateProcess failed, Last Error:0x2");
            lines.erase(lines.begin());
        }
        // In the corrupt case only the installer's line is logged; nothing from the tool reaches
        // the log.
        ASSERT_EQ(lines.size(), 1u) << caseLog.Contents();
        EXPECT_TRUE(StartsWith(lines[0], std::string(kPrefix) + "Failed to unzip Plugin package zip file " +
                                             r.m_pluginZipFile.string() + " err:0x"))
            << lines[0];
        EXPECT_FALSE(Exists(r.m_moduleFile));
        // Nothing of a package that could not be installed stays behind.
        EXPECT_FALSE(Exists(r.m_pluginZipFile));
        EXPECT_FALSE(Exists(r.m_pluginTmpFolder));
    }
}

// A copy into the plug-in folder that stops half-way must not leave the new
// module there: the version check would take the half-installed package for
// a complete one on the next run. The failing entry is put at several names
// so that the module comes before it in the folder listing at least once.
TEST_F(PluginInstallerTest, FailedCopyLeavesNoModuleThatPassesTheVersionCheck)
{
    for (const std::string obstacle : {"data", "lib", "docs", "x64", "bin", "etc"}) {
        SCOPED_TRACE(obstacle);
        ScopedLog caseLog;
        TempDir plugins;
        PluginFilesRequest r = RequestWithPluginFolder(plugins / "QVPlugin");
        fs::create_directories(r.m_pluginFolder);
        // An older module is in place, so the run must replace it, and a failed copy must leave
        // this one.
        fs::copy_file(QV_VERSION_FIXTURE, r.m_moduleFile);
        // The image is present, so the package copy is the only step that can fail.
        WriteFile(r.m_fwFile, FirmwareImage());
        // A file where the package has a folder: copying that folder fails.
        WriteFile(r.m_pluginFolder / obstacle, "a file in the way");
        // readme.txt and zz/last.bin sit on either side of the obstacle, so entries are copied
        // both before and after the failing one whatever the listing order.
        ServePackage({SignedModule()[0],
                      SignedModule()[1],
                      {"readme.txt", "package notes"},
                      {obstacle + "/inner.bin", "package data"},
                      {"zz/last.bin", "package data"}});

        const Outcome out = Run(r);

        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.code, PluginInstaller::kResultPluginDownloadFailed);
        EXPECT_TRUE(caseLog.Contains(std::string(kPrefix) + "Failed to copy temporary Plugin folder contents from " +
                                     r.m_pluginTmpFolder.string() + " to main Plugin folder err:0x"));
        // Whatever order the copy ran in, the old module is what remains, so the next run's
        // version check still sees a mismatch.
        EXPECT_EQ(InstalledVersion(r.m_moduleFile), kOldModuleVersion);
        for (const std::string& name : Names(r.m_pluginFolder))
            EXPECT_EQ(name.find("incoming"), std::string::npos) << name;

        // With the obstacle gone the next run completes the install.
        fs::remove(r.m_pluginFolder / obstacle);
        ASSERT_TRUE(Run(r).ok) << caseLog.Contents();
        EXPECT_EQ(InstalledVersion(r.m_moduleFile), QV_PLUGIN_FIXTURE_VERSION);
        EXPECT_EQ(ReadFile(r.m_pluginFolder / obstacle / "inner.bin"), "package data");
    }
}

TEST_F(PluginInstallerTest, FirmwareImageMissingOnTheServer)
{
    const struct {
        bool networkUp;
        int code;
    } cases[] = {{true, 8}, {false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.networkUp);
        ScopedLog caseLog;
        // The module is current and no image exists, while the shared server has no image to
        // serve, so the run reaches the image step and fails there.
        PluginFilesRequest r = Request();
        r.m_networkUp = c.networkUp;
        InstallCurrentModule(r);

        const Outcome out = Run(r);

        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.code, c.code);
        EXPECT_TRUE(caseLog.Contains(std::string(kPrefix) + "Failed to download firmware update file " + r.m_fwFileUrl +
                                     " to " + r.m_fwFile.string() + ", err:0x"))
            << caseLog.Contents();
        // A failed download leaves nothing at the image path.
        EXPECT_FALSE(Exists(r.m_fwFile));
    }
}

// The device table may declare the package's and the image's size: a body
// longer than declared is cut off and refused, whatever the configured cap.
TEST_F(PluginInstallerTest, DeclaredSizesCapTheDownloads)
{
    // Served once, outside the loop: every case uses the same package, so its length is measured
    // here from served.zip.
    ServePackage(Package());
    const uint64_t package = ReadFile(dir / "served.zip").size();
    const uint64_t image = FirmwareImage().size();
    const struct {
        const char* name;
        uint64_t packageSize;
        uint64_t imageSize;
        bool ok;
        int code; // -1: left alone
        const char* logged;
    } cases[] = {
        {"both as declared", package, image, true, -1, ""},
        {"package longer than declared", package - 1, image, false, 7, "Plugin package zip file"},
        {"image longer than declared", package, image - 1, false, 8, "firmware update file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLog caseLog;
        TempDir plugins;
        PluginFilesRequest r = RequestWithPluginFolder(plugins / "QVPlugin");
        // Each case declares either the exact length or one byte less; an image declared as 4095
        // bytes against the 4096 served is refused.
        r.m_pluginZipSize = c.packageSize;
        r.m_fwFileSize = c.imageSize;
        server.Serve(kFwPath, 200, FirmwareImage());

        const Outcome out = Run(r);

        EXPECT_EQ(out.ok, c.ok) << caseLog.Contents();
        EXPECT_EQ(out.code, c.code);
        EXPECT_TRUE(caseLog.Contains(c.logged)) << caseLog.Contents();
        EXPECT_EQ(caseLog.Contains("is longer than the"), !c.ok) << caseLog.Contents();
        EXPECT_EQ(Exists(r.m_fwFile), c.ok);
    }
}

// The PLX version files: fetched with a fresh image or when one is missing,
// and never left behind by a failed fetch.
TEST_F(PluginInstallerTest, PlxVersionFiles)
{
    const std::string versions = "PLX versions table, revision 0042";
    const struct {
        const char* name;
        bool imagePresent;
        const char* versions32; // contents before the run; nullptr: absent
        const char* versions64;
        bool serverHasVersions;
        bool networkUp;
        bool removeX64Data;
        int code; // -1: success
        int versionRequests;
        const char* logFragment;
    } cases[] = {
        {"fresh image brings fresh version files", false, "old", "old", true, true, false, -1, 1, nullptr},
        {"everything present", true, "old", "old", true, true, false, -1, 0, nullptr},
        {"everything present, offline", true, "old", "old", false, false, false, -1, 0, nullptr},
        {"64-bit copy missing", true, "old", nullptr, true, true, false, -1, 1, nullptr},
        {"missing and offline", true, nullptr, "old", true, false, false, 2, 0,
         "the PLX versions1.bin file missing, and we do not have an Internet server connection to download it."},
        // Without its signature on the server the file itself is not asked for.
        {"missing and not on the server", true, nullptr, "old", false, true, false, 8, 0,
         "Failed to download firmware update file "},
        {"no x64 data folder for the copy", true, nullptr, nullptr, true, true, true, 8, 1, "Failed to Copy file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLog caseLog;
        // Each case gets its own server, so request counts start at zero and the fixture's server
        // plays no part.
        LocalHttpServer plxServer;
        // Signs its targets, so the files it serves pass the signature check.
        plxServer.SignBelow("/");
        PluginFilesRequest r = PlxRequest();
        r.m_networkUp = c.networkUp;
        r.m_fwFileUrl = plxServer.Url(kFwPath);
        r.m_versionsBinUrl = plxServer.Url(kVersionsPath);
        // Wiped so the files of one case do not carry into the next.
        fs::remove_all(Plugin());
        InstallCurrentModule(r);
        if (c.imagePresent)
            WriteFile(r.m_fwFile, FirmwareImage());
        plxServer.Serve(kFwPath, 200, FirmwareImage());
        if (c.serverHasVersions)
            plxServer.Serve(kVersionsPath, 200, versions);
        // Kept copies carry the signature they arrived with.
        for (const auto& [file, text] :
             {std::pair{r.m_versionsBinFile, c.versions32}, std::pair{r.m_versionsBinFile64, c.versions64}}) {
            if (text != nullptr) {
                WriteFile(file, text);
                SignBeside(file, r.m_versionsBinSignedName);
            }
        }
        // Without x64/data the image moves to data and is present there, so only the versions copy
        // into x64/data can fail.
        if (c.removeX64Data) {
            fs::remove_all(Plugin() / "x64");
            r.m_fwFile = Plugin() / "data" / "fw1012.bin";
            WriteFile(r.m_fwFile, FirmwareImage());
        }

        const Outcome out = Run(r);

        // -1 stands for success, matching what Run reports when the result code is left alone.
        EXPECT_EQ(out.ok, c.code == -1) << caseLog.Contents();
        EXPECT_EQ(out.code, c.code);
        const auto requests = plxServer.Requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), kVersionsPath), c.versionRequests);
        // After a download both copies hold the served text. With no download both keep "old".
        // After a failed fetch (code 8) neither copy may remain. The offline failure (code 2) is
        // not checked here.
        if (c.code == -1 && c.versionRequests > 0) {
            EXPECT_EQ(ReadFile(r.m_versionsBinFile), versions);
            EXPECT_EQ(ReadFile(r.m_versionsBinFile64), versions);
        } else if (c.code == -1) {
            EXPECT_EQ(ReadFile(r.m_versionsBinFile), "old");
            EXPECT_EQ(ReadFile(r.m_versionsBinFile64), "old");
        } else if (c.code == 8) {
            EXPECT_FALSE(Exists(r.m_versionsBinFile));
            EXPECT_FALSE(Exists(r.m_versionsBinFile64));
        }
        // A case with no fragment must log nothing at all.
        if (c.logFragment != nullptr)
            EXPECT_TRUE(caseLog.Contains(std::string(kPrefix) + c.logFragment)) << caseLog.Contents();
        else
            EXPECT_TRUE(caseLog.Lines().empty()) << caseLog.Contents();
    }
}

// With a digest from the device table, an image that does not match it is
// never kept: it is fetched once more, and a second mismatch ends the run.
TEST_F(PluginInstallerTest, FirmwareImageIsCheckedAgainstItsDigest)
{
    const struct {
        const char* name;
        const char* sha256;
        const char* present;             // image already in the plug-in folder; nullptr: none
        std::vector<std::string> served; // the server's answers in turn (the last one stays)
        int code;                        // -1: success
        int imageRequests;
    } cases[] = {
        {"present and right, digest in capitals",
         "95741598C478B2CA85FEBFA77221E0BFA1BE03FFE789A015AD12963964E3EE62",
         "good",
         {},
         -1,
         0},
        {"present and damaged, fetched again", kImageSha256, "corrupt", {"good"}, -1, 1},
        {"downloaded damaged once, then right", kImageSha256, nullptr, {"corrupt", "good"}, -1, 2},
        {"downloaded damaged twice", kImageSha256, nullptr, {"corrupt"}, 8, 2},
        {"present damaged, server's copy damaged too", kImageSha256, "corrupt", {"corrupt"}, 8, 1},
        {"digest that is no digest", "95741598c478b2ca", nullptr, {"good"}, 8, 0},
        {"no digest: refused, even for a present image", "", "corrupt", {"good"}, 8, 0},
    };
    // "good" gives the right image; any other name gives the copy with one bit flipped.
    const auto image = [](const std::string& kind) { return kind == "good" ? FirmwareImage() : CorruptImage(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLog caseLog;
        LocalHttpServer fwServer;
        fwServer.SignBelow("/");
        PluginFilesRequest r = Request();
        r.m_fwFileUrl = fwServer.Url(kFwPath);
        r.m_fwSha256 = c.sha256;
        // Wiped so an image left by an earlier case does not count as present.
        fs::remove_all(Plugin());
        InstallCurrentModule(r);
        if (c.present != nullptr)
            WriteFile(r.m_fwFile, image(c.present));
        // Every answer but the last is served once, in order, and the last is served for all later
        // requests. {"corrupt", "good"} gives a damaged first fetch and a right second one;
        // {"corrupt"} alone makes every fetch damaged.
        for (size_t i = 0; i + 1 < c.served.size(); ++i)
            fwServer.ServeOnce(kFwPath, 200, image(c.served[i]));
        if (!c.served.empty())
            fwServer.Serve(kFwPath, 200, image(c.served.back()));

        const Outcome out = Run(r);

        EXPECT_EQ(out.ok, c.code == -1) << caseLog.Contents();
        EXPECT_EQ(out.code, c.code);
        const auto requests = fwServer.Requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), kFwPath), c.imageRequests);
        if (c.code == -1) {
            EXPECT_EQ(ReadFile(r.m_fwFile), FirmwareImage());
        } else if (c.imageRequests > 0) {
            EXPECT_FALSE(Exists(r.m_fwFile)) << "a wrong image is never left for the module";
        }
    }
}

TEST_F(PluginInstallerTest, DigestMismatchLogNamesFileAndBothDigests)
{
    PluginFilesRequest r = Request();
    r.m_fwSha256 = kImageSha256;
    InstallCurrentModule(r);
    server.Serve(kFwPath, 200, CorruptImage());
    // The damaged image's real digest is computed here so the expected lines can name it.
    WriteFile(dir / "corrupt.bin", CorruptImage());
    std::string actual;
    ASSERT_TRUE(FileSha256(dir / "corrupt.bin", actual));

    EXPECT_FALSE(Run(r).ok);

    const auto lines = log.Lines();
    // Exactly two lines: a warning for the first mismatch, then the error when the second fetch is
    // damaged too, since the server always serves the damaged copy.
    ASSERT_EQ(lines.size(), 2u) << log.Contents();
    // The first line is a warning, so it has its own prefix rather than kPrefix.
    EXPECT_EQ(lines[0], "*** SW_WARNING *** CUpdateController::DownloadPluginFiles - Firmware update file " +
                            r.m_fwFile.string() + " has SHA-256 " + actual + ", expected " + kImageSha256 +
                            "; downloading it again");
    EXPECT_EQ(lines[1], std::string(kPrefix) + "Firmware update file " + r.m_fwFile.string() + " from " +
                            r.m_fwFileUrl + " has SHA-256 " + actual + ", expected " + kImageSha256 +
                            "; the file was deleted");
}

// What the server sends is refused unless a trusted key signed it, under
// the name it has on the server: the package is never unpacked, the image
// never kept, and nothing unverified is left in the installation.
TEST_F(PluginInstallerTest, FilesWithoutAValidSignatureAreRefused)
{
    // A key pair made fresh for this test, which the downloader's keys do not include.
    signing::PublicKey strangerPublic{};
    signing::SecretKey strangerSecret{};
    signing::NewKeyPair(strangerPublic, strangerSecret);
    // None serves no signature. Stranger signs with the fresh key. SameBytesOtherName signs the
    // right bytes under the other file's name. Garbled serves text that is no signature.
    enum class Sig { None, Stranger, SameBytesOtherName, Garbled };
    const struct {
        const char* name;
        bool package;
        Sig sig;
        int code;
        const char* logFragment;
    } cases[] = {
        {"unsigned package", true, Sig::None, 7, "its signature"},
        {"package signed by a key nobody trusts", true, Sig::Stranger, 7, "no trusted key signed it"},
        {"package signed as another file", true, Sig::SameBytesOtherName, 7, "no trusted key signed it"},
        {"unsigned image", false, Sig::None, 8, "its signature"},
        {"image signed by a key nobody trusts", false, Sig::Stranger, 8, "no trusted key signed it"},
        {"image signed as another file", false, Sig::SameBytesOtherName, 8, "no trusted key signed it"},
        {"image with a signature file that is none", false, Sig::Garbled, 8, "the signature file is not one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLog caseLog;
        TempDir plugins;
        // hostile is never told to sign, so a ".sig" target exists only where a case serves one.
        LocalHttpServer hostile;
        PluginFilesRequest r = RequestWithPluginFolder(plugins / "QVPlugin");
        r.m_pluginZipUrl = hostile.Url(kZipPath);
        r.m_fwFileUrl = hostile.Url(kFwPath);
        std::string body;
        if (c.package) {
            MakeZip(dir / "hostile.zip", Package());
            body = ReadFile(dir / "hostile.zip");
            // The package's real digest goes into the request, so the package can fail only on its
            // signature.
            ASSERT_TRUE(FileSha256(dir / "hostile.zip", r.m_pluginZipSha256));
        } else {
            // In image cases the module is current, so the run goes straight to the image
            // download.
            InstallCurrentModule(r);
            body = FirmwareImage();
        }
        const std::string target = c.package ? kZipPath : kFwPath;
        // The signed name: the target without its leading slash.
        const std::string name = target.substr(1);
        hostile.Serve(target, 200, body);
        // The signature is fetched from the target plus ".sig"; each Sig case answers it
        // differently, and None leaves it unanswered.
        const std::string sigTarget = target + ".sig";
        if (c.sig == Sig::Stranger)
            hostile.Serve(sigTarget, 200, SignatureText(body, name, strangerSecret));
        else if (c.sig == Sig::SameBytesOtherName)
            hostile.Serve(sigTarget, 200, SignatureText(body, c.package ? "Firmware/fw1012.bin" : "Plugins/a.zip"));
        else if (c.sig == Sig::Garbled)
            hostile.Serve(sigTarget, 200, std::string(100, 's'));

        const Outcome out = Run(r);

        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.code, c.code);
        EXPECT_TRUE(caseLog.Contains(name)) << caseLog.Contents();
        EXPECT_TRUE(caseLog.Contains(c.logFragment)) << caseLog.Contents();
        EXPECT_FALSE(Exists(r.m_fwFile));
        EXPECT_EQ(Exists(r.m_moduleFile), !c.package) << "no module comes from an unverified package";
        EXPECT_FALSE(Exists(r.m_pluginTmpFolder));
        // Only the plug-in folder may stay in Ref: no package zip and no temporary folder after a
        // refusal.
        for (const std::string& left : Names(Ref()))
            EXPECT_TRUE(left == "QVPlugin") << left << " was left in the reference folder";
        if (fs::exists(r.m_pluginFolder)) {
            for (const std::string& left : Names(r.m_pluginFolder)) {
                // Allowed: the folders InstallCurrentModule makes, and names that start with the
                // module's name, which cover the module and its ".sig".
                const bool expected = left == "data" || left == "x64" || left.rfind(kModuleName, 0) == 0;
                EXPECT_TRUE(expected) << left << " was left in the plug-in folder";
            }
        }
    }
}

// A stand-in for the unpacking tool that writes down how it was called.
class RecordingTool {
public:
    // Writes a shell script that stores its argument count and then each argument on its own line,
    // then runs ending. For the arguments a and b it records "2\na\nb\n". owner_all makes the
    // script executable by its owner.
    RecordingTool(const fs::path& folder, const std::string& ending)
        : m_path(folder / "tool"), m_record(folder / "args")
    {
        // "$#" and "$@" are quoted, so each argument is recorded whole, with spaces and quotes
        // kept.
        WriteFile(m_path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + m_record.string() + "'\n" + ending + "\n");
        fs::permissions(m_path, fs::perms::owner_all);
    }
    const fs::path& Path() const { return m_path; }
    // "<not run>" when the script never wrote its record.
    std::string Record() const { return Exists(m_record) ? ReadFile(m_record) : "<not run>"; }

private:
    fs::path m_path;
    fs::path m_record;
};

TEST(LaunchUnzipPkg, PassesExactlyZipAndDestinationAndReturnsTheExitCode)
{
    const struct {
        const char* ending;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        ScopedLog log;
        TempDir dir;
        const RecordingTool tool(dir.Path(), c.ending);
        // Names a command line would need quoting for arrive as they are.
        const fs::path zip = dir / "my \"pkg\" $HOME; 1.zip";
        // A trailing backslash and a space in the destination must also arrive as they are.
        const fs::path dest = dir / "Plugin Tmp\\";

        EXPECT_EQ(PluginInstaller::LaunchUnzipPkg(tool.Path(), zip, dest), c.code);

        // A count of 2 shows that each path arrived as exactly one argument.
        EXPECT_EQ(tool.Record(), "2\n" + zip.string() + "\n" + dest.string() + "\n");
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(LaunchUnzipPkg, ToolThatCannotBeStartedGivesOne)
{
    ScopedLog log;
    TempDir dir;
    WriteFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    const struct {
        fs::path tool;
        unsigned error;
    } cases[] = {
        {dir / "missing", ENOENT},
        {dir / "not-executable", EACCES},
        // A bare name is a file in the current folder, never a program from PATH.
        {"sh", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // Every launch failure returns 1, whatever the error.
        EXPECT_EQ(PluginInstaller::LaunchUnzipPkg(c.tool, dir / "p.zip", dir / "dest"), 1);
    }
    std::vector<std::string> expected;
    // The error is logged in hex: ENOENT (2) as "2", EACCES (13) as "D".
    for (const auto& c : cases)
        expected.push_back("LaunchUnzipPkg - CreateProcess failed, Last Error:0x" +
                           std::string(c.error == ENOENT ? "2" : "D"));
    EXPECT_EQ(log.Lines(), expected);
}

// Root runs no unpacking tool that someone else could have put there.
TEST(LaunchUnzipPkg, RootStartsOnlyAToolNobodyElseCouldHaveChanged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make files of other owners";
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool started;
    } cases[] = {
        {"root's", 0, 0755, true},
        {"another owner's", 65534, 0755, false},
        {"the group may write", 0, 0775, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLog log;
        TempDir dir;
        const RecordingTool tool(dir.Path(), "exit 0");
        // Changes the group to 0 as well; changing the owner needs root, hence the skip above.
        ASSERT_EQ(::chown(tool.Path().c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(tool.Path().c_str(), c.mode), 0);

        // The last argument tells the launcher it runs as root; with true it checks the tool's
        // owner and mode before starting it.
        EXPECT_EQ(PluginInstaller::LaunchUnzipPkg(tool.Path(), dir / "p.zip", dir / "dest", true), c.started ? 0 : 1);

        EXPECT_EQ(tool.Record() != "<not run>", c.started);
        const std::vector<std::string> refused{"LaunchUnzipPkg - " + tool.Path().string() +
                                               " is not started: running as root, the tool must be a regular file "
                                               "owned by root that nobody else can write, in folders only root can "
                                               "change"};
        EXPECT_EQ(log.Lines(), c.started ? std::vector<std::string>{} : refused);
        // Not root, the program starts whatever tool the configuration names.
        EXPECT_EQ(PluginInstaller::LaunchUnzipPkg(tool.Path(), dir / "p.zip", dir / "dest", false), 0);
    }
}

TEST(UnzipDevicePlugin, DestinationThatExistsIsRefusedWithoutStartingTheTool)
{
    ScopedLog log;
    TempDir dir;
    const RecordingTool tool(dir.Path(), "exit 0");
    // The destination exists before the call, and the function refuses an existing destination.
    fs::create_directories(dir / "PluginTmp");

    EXPECT_FALSE(PluginInstaller::UnzipDevicePlugin(dir / "PluginTmp", tool.Path(), dir / "p.zip"));

    EXPECT_EQ(tool.Record(), "<not run>");
    // 0x11 is EEXIST (17) in hex.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"CUpdateController::UnzipDevicePlugin - Failed to Create Temporary "
                                                    "Plugin Directory " +
                                                    (dir / "PluginTmp").string() + " Error:0x11"});
}

TEST(UnzipDevicePlugin, ResultFollowsTheToolsExitCode)
{
    for (const auto& [ending, expected] : {std::pair{"exit 0", true}, std::pair{"exit 1", false}}) {
        SCOPED_TRACE(ending);
        ScopedLog log;
        TempDir dir;
        const RecordingTool tool(dir.Path(), ending);

        EXPECT_EQ(PluginInstaller::UnzipDevicePlugin(dir / "PluginTmp", tool.Path(), dir / "p.zip"), expected);

        EXPECT_EQ(tool.Record(), "2\n" + (dir / "p.zip").string() + "\n" + (dir / "PluginTmp").string() + "\n");
        // The function creates the destination before the tool runs, and the folder stays even
        // when the tool fails.
        EXPECT_TRUE(fs::is_directory(dir / "PluginTmp"));
        EXPECT_TRUE(log.Lines().empty()) << "the caller logs a failed unpack";
    }
}

} // namespace
