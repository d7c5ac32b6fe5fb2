// The two table downloads against a real HTTP server on 127.0.0.1, with real
// scrambled files: which copy is read, which is kept, the result codes and
// log lines, and that no unscrambled table is ever left behind.
#include "TableFixtures.h"

#include "controller/ControllerData.h"
#include "controller/DeviceTableLoader.h"
#include "controller/PidTableLoader.h"
#include "framework/ProgramException.h"
#include "support/ScopedLog.h"
#include "tables/UrlDownloader.h"

#include <gtest/gtest.h>

#include <optional>

using namespace controller_tests;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// The four kinds of table copy a case can set up. Good is the scrambled table the test passes in,
// and Bad is Garbage(). Empty is a scrambled PID table without instance ids, which only Serve
// uses; Keep writes nothing for it. None means no copy is set up at all.
enum class Copy { None, Good, Bad, Empty };

// One rig per case, so that no files, server routes or log lines carry over from one case to the
// next. Members are built in declaration order, which the constructor and ControllerData rely on.
class TableRig {
public:
    // The configuration points the environment at the local server and at folders inside dir,
    // using the standalone and network flags of the case. It throws if the configuration cannot be
    // read back, so a case never runs on an empty environment. The downloader is built only after
    // m_env is filled, because it takes the connectivity-check URL from it.
    explicit TableRig(bool standalone = false, bool networkUp = true)
    {
        const auto config = WriteConfiguration(dir.Path(), server, standalone, networkUp);
        if (!GetEnvironmentData(config, dir.Path(), data.m_env))
            throw std::runtime_error("configuration not read");
        downloader.emplace(data.m_env.m_connectivityCheckUrl, DownloadSettings{}, testing_support::TestKeys());
    }

    // What the server answers for a table: a table, garbage, or 404.
    void Serve(const char* path, Copy copy, const std::string& good)
    {
        // Copy::None registers no route for the path. Empty serves a well-formed scrambled table
        // that simply has no instance ids, unlike Bad, which cannot be parsed at all.
        if (copy == Copy::Good)
            server.Serve(path, 200, good);
        else if (copy == Copy::Bad)
            server.Serve(path, 200, Garbage());
        else if (copy == Copy::Empty)
            server.Serve(path, 200, Scrambled(dir, PidTableWithoutInstanceIdsXml()));
    }
    // A kept copy carries the signature it arrived with.
    void Keep(const fs::path& file, Copy copy, const std::string& good)
    {
        // None and Empty leave the kept file absent.
        if (copy == Copy::Good)
            WriteFile(file, good);
        else if (copy == Copy::Bad)
            WriteFile(file, Garbage());
        // The signature name depends on the file. The PID table file gets the PID table's signed
        // name, and any other path gets the device table's.
        if (copy == Copy::Good || copy == Copy::Bad)
            testing_support::SignBeside(file, file == data.m_env.m_pidTblFile ? data.m_env.m_pidTblSignedName
                                                                              : data.m_env.m_devTblSignedName);
    }

    // Declared first so that it is built before, and destroyed after, everything that might log.
    testing_support::ScopedLog log;
    testing_support::TempDir dir;
    testing_support::LocalHttpServer server;
    // Declared before data because data is built on it. The tests read the instance ids the load
    // produced from this vector.
    std::vector<std::string> instanceIds;
    ControllerData data{instanceIds};
    // Kept in an optional because its URL exists only once the constructor body has read the
    // configuration.
    std::optional<UrlDownloader> downloader;
};

struct PidCase {
    const char* name;
    bool standalone;
    bool networkUp;
    Copy served;
    Copy kept;
    // The expected return of GetXmlPidTable, followed by the expected m_resultCode.
    bool ok;
    unsigned resultCode;
    // The instance id of the table read ("" for none), and what the kept
    // copy holds afterwards.
    const char* readId;
    const char* keptAfter; // "server", "kept", "bad" or "" (no file)
    // An empty string means the log is not checked. Otherwise the first "URL" is replaced by the
    // environment's PID table URL, and then the first "TEMP" by the temp file path, before
    // searching the log.
    const char* logFragment;
};

// In these rows a good download always wins and becomes the kept copy. A missing or unparsable
// download falls back to the kept copy with result 0. Without any usable table the result is 1,
// and an unparsable kept copy with no download gives 3. Standalone rows read only the kept copy,
// even though the server holds a good table. A bad standalone copy is left in place ("bad").
const std::vector<PidCase> kPidCases = {
    {"download replaces the kept copy", false, true, Copy::Good, Copy::Good, true, 0, "SERVER", "server", ""},
    {"download becomes the kept copy", false, true, Copy::Good, Copy::None, true, 0, "SERVER", "server", ""},
    {"missing on the server", false, true, Copy::None, Copy::Good, true, 0, "KEPT", "kept",
     "A download of the PID Table URL failed, but the Internet is up"},
    {"Internet down", false, false, Copy::None, Copy::Good, true, 0, "KEPT", "kept",
     "The Internet is down, and the PID Table URL could not be downloaded"},
    {"unreadable download keeps the old copy", false, true, Copy::Bad, Copy::Good, true, 0, "KEPT", "kept",
     "The downloaded PID Table TEMP failed to parse"},
    {"download without instance ids", false, true, Copy::Empty, Copy::None, false, 1, "", "",
     "no resulting instance ID list"},
    {"nothing anywhere", false, true, Copy::None, Copy::None, false, 1, "", "", "Zorvex PID Table URL does not exist"},
    {"unreadable kept copy means an outdated updater", false, true, Copy::None, Copy::Bad, false, 3, "", "",
     "Existing Zorvex PID Table URL could not be parsed"},
    {"standalone reads the kept copy", true, false, Copy::Good, Copy::Good, true, 0, "KEPT", "kept", ""},
    {"standalone without a copy", true, false, Copy::Good, Copy::None, false, 1, "", "",
     "Standalone Zorvex PID Table URL does not exist"},
    {"standalone keeps an unreadable copy", true, false, Copy::Good, Copy::Bad, false, 1, "", "bad",
     "Existing Standalone Zorvex PID Table URL could not be parsed"},
};

// Replaces only the first occurrence. If from is not found, the text comes back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    if (const auto at = text.find(from); at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(PidTableLoad, DownloadFallbackAndKeptCopy)
{
    for (const PidCase& c : kPidCases) {
        SCOPED_TRACE(c.name);
        TableRig rig(c.standalone, c.networkUp);
        // The two tables differ only in the product suffix, so the id that gets loaded shows which
        // copy was parsed. The XML escapes & as &amp;.
        const std::string server = Scrambled(rig.dir, PidTableXml("USBSTOR\\DISK&amp;VEN_ZORVEX&amp;PROD_SERVER"));
        const std::string kept = Scrambled(rig.dir, PidTableXml("USBSTOR\\DISK&amp;VEN_ZORVEX&amp;PROD_KEPT"));
        const EnvironmentData& env = rig.data.m_env;
        rig.Serve(kPidTablePath, c.served, server);
        rig.Keep(env.m_pidTblFile, c.kept, kept);
        std::vector<std::string> driveMgrIds;
        PidTableLoader loader(rig.data, *rig.downloader,
                              [&](const std::vector<std::string>& ids) { driveMgrIds = ids; });

        EXPECT_EQ(loader.GetXmlPidTable(), c.ok);

        EXPECT_EQ(rig.data.m_resultCode, c.resultCode);
        // The expected id is built from the suffix with a plain &, as the parser yields it. For
        // example, "SERVER" becomes USBSTOR\DISK&VEN_ZORVEX&PROD_SERVER. An empty readId expects
        // no ids at all.
        const std::string readId = *c.readId ? std::string("USBSTOR\\DISK&VEN_ZORVEX&PROD_") + c.readId : "";
        EXPECT_EQ(rig.instanceIds, readId.empty() ? std::vector<std::string>{} : std::vector<std::string>{readId});
        // The drive-manager callback must receive exactly the stored ids. If it is never called,
        // both sides stay empty.
        EXPECT_EQ(driveMgrIds, rig.instanceIds);
        const std::string keptAfter = std::string(c.keptAfter) == "server" ? server
                                      : std::string(c.keptAfter) == "kept" ? kept
                                      : std::string(c.keptAfter) == "bad"  ? Garbage()
                                                                           : "";
        // The kept file exists exactly when the case names a copy for it. Its bytes must then
        // equal that scrambled copy (or the garbage), not a re-encoded one.
        EXPECT_EQ(fs::exists(env.m_pidTblFile), !keptAfter.empty());
        if (!keptAfter.empty()) {
            EXPECT_EQ(ReadFile(env.m_pidTblFile), keptAfter);
        }
        // In every row, no unscrambled or temporary PID table may remain afterwards.
        EXPECT_FALSE(fs::exists(env.m_pidTblPlainFile));
        EXPECT_FALSE(fs::exists(env.m_pidTblTempFile));
        if (*c.logFragment) {
            std::string fragment = Replace(c.logFragment, "URL", env.m_pidTblUrl);
            fragment = Replace(fragment, "TEMP", env.m_pidTblTempFile.string());
            EXPECT_TRUE(rig.log.Contains(fragment)) << fragment << "\n" << rig.log.Contents();
        }
        // A standalone run sends no request at all. Otherwise m_networkUp must mirror the
        // configured flag as 1 or 0.
        if (c.standalone) {
            EXPECT_TRUE(rig.server.Requests().empty());
        } else {
            EXPECT_EQ(rig.data.m_env.m_networkUp, c.networkUp ? 1 : 0);
        }
    }
}

// An exception thrown by the drive-manager callback makes ExtractPidTblData return false. The
// message goes into an SW_ERROR line, and the plain file is still removed.
TEST(PidTableLoad, DriveManagerRefusalFailsTheReadAndLeavesNoPlainFile)
{
    TableRig rig;
    // The scrambled file is written without a signature, and its path is handed straight to
    // ExtractPidTblData.
    const fs::path scrambled = rig.dir / "table.xml";
    WriteFile(scrambled, Scrambled(rig.dir, PidTableXml("USBSTOR\\DISK&amp;VEN_ZORVEX&amp;PROD_A")));
    PidTableLoader loader(rig.data, *rig.downloader, [](const std::vector<std::string>&) {
        throw ProgramException("DriveMgr::CreateInstance:DriveMgr already called.");
    });
    EXPECT_FALSE(loader.ExtractPidTblData(scrambled));
    EXPECT_TRUE(rig.log.Contains("*** SW_ERROR *** CUpdateController::ExtractPidTblData - ProgramException : "
                                 "System Error = 0x"));
    EXPECT_TRUE(rig.log.Contains("DriveMgr already called."));
    EXPECT_FALSE(fs::exists(rig.data.m_env.m_pidTblPlainFile));
}

TEST(PidTableLoad, KeptCopyThatCannotBeReplacedStaysAndTheDownloadIsUsed)
{
    TableRig rig;
    rig.Serve(kPidTablePath, Copy::Good, Scrambled(rig.dir, PidTableXml("USBSTOR\\DISK&amp;VEN_ZORVEX&amp;PROD_A")));
    // A folder where the kept copy belongs: the rename cannot replace it.
    fs::create_directories(rig.data.m_env.m_pidTblFile / "in-the-way");
    // Passes an empty callback argument.
    PidTableLoader loader(rig.data, *rig.downloader, {});
    EXPECT_TRUE(loader.GetXmlPidTable());
    // The ids come from the downloaded temp copy, even though it could not be renamed over the
    // kept path.
    EXPECT_EQ(rig.instanceIds, std::vector<std::string>{"USBSTOR\\DISK&VEN_ZORVEX&PROD_A"});
    EXPECT_TRUE(rig.log.Contains("*** SW_WARNING *** CUpdateController::GetXmlPidTable - Rename of temp PidTable "
                                 "failed but it parsed OK, errno = "));
    // The directory in the way is left untouched, but the temp file is still removed.
    EXPECT_TRUE(fs::is_directory(rig.data.m_env.m_pidTblFile / "in-the-way"));
    EXPECT_FALSE(fs::exists(rig.data.m_env.m_pidTblTempFile));
}

struct DevCase {
    const char* name;
    bool standalone;
    bool networkUp;
    Copy served;
    Copy kept;
    // The product id passed to GetXmlDeviceTable. 0x9999 is absent from both tables.
    int productId;
    bool found;
    unsigned resultCode;
    const char* offered;   // the firmware offered when found
    const char* keptAfter; // "server", "kept" or "" (no file)
    const char* logFragment;
};

// Unlike the PID table, an unparsable download fails with result 3 even when a good kept copy
// exists, and that kept copy stays. An unparsable kept copy is replaced by a good download. With
// no download it gives 4 and the file is removed. No table and no Internet gives 2, and so does
// standalone without a copy. A product missing from the table gives 6 and still keeps the
// download.
const std::vector<DevCase> kDevCases = {
    {"download becomes the kept copy", false, true, Copy::Good, Copy::None, 0x1234, true, 0, "1.020", "server", ""},
    {"download replaces the kept copy", false, true, Copy::Good, Copy::Good, 0x1234, true, 0, "1.020", "server", ""},
    {"server copy missing: the kept one serves", false, true, Copy::None, Copy::Good, 0x1234, true, 0, "1.010", "kept",
     ""},
    {"unreadable download means an outdated updater", false, true, Copy::Bad, Copy::Good, 0x1234, false, 3, "", "kept",
     "The downloaded Device Table failed to parse for PID 0x1234"},
    {"unreadable kept copy is replaced", false, true, Copy::Good, Copy::Bad, 0x1234, true, 0, "1.020", "server", ""},
    {"unreadable kept copy and no download", false, true, Copy::None, Copy::Bad, 0x1234, false, 4, "", "",
     "A download of the Device Table failed for PID 0x1234"},
    {"no table and no Internet", false, false, Copy::None, Copy::None, 0x1234, false, 2, "", "",
     "Internet is down, so the Device Table could not be downloaded for PID 0x1234"},
    {"drive not in the table counts as up to date", false, true, Copy::Good, Copy::None, 0x9999, false, 6, "", "server",
     "Lookup of PID 0x9999 failed for local file"},
    {"standalone uses the kept copy only", true, false, Copy::Good, Copy::Good, 0x1234, true, 0, "1.010", "kept", ""},
    {"standalone without a copy", true, false, Copy::Good, Copy::None, 0x1234, false, 2, "", "",
     "Internet is down, so the Device Table could not be downloaded for PID 0x1234"},
};

TEST(DeviceTableLoad, KeptCopyDownloadAndResultCodes)
{
    for (const DevCase& c : kDevCases) {
        SCOPED_TRACE(c.name);
        TableRig rig(c.standalone, c.networkUp);
        // The server table offers 1020 and the kept one offers 1010, so the offered version text
        // (1.020 or 1.010) shows which copy was read.
        const std::string server = Scrambled(rig.dir, DevTableXml({kFixtureVersion, "1020", "1.019"}));
        const std::string kept = Scrambled(rig.dir, DevTableXml({kFixtureVersion, "1010", "1.019"}));
        const EnvironmentData& env = rig.data.m_env;
        rig.Serve(kDevTablePath, c.served, server);
        rig.Keep(env.m_devTblFile, c.kept, kept);
        // These fields, together with the drive letter "E" given to the loader, make up the drive
        // description checked below, including its two double spaces.
        rig.data.m_pidData.m_pidProductName = "Zorvex Desk 4TB";
        rig.data.m_serialNumber = "QV0042";
        rig.data.m_fwRevisionText = "1.019";
        DeviceTableLoader loader(rig.data, *rig.downloader, {"E"});

        EXPECT_EQ(loader.GetXmlDeviceTable(c.productId), c.found);

        EXPECT_EQ(rig.data.m_resultCode, c.resultCode);
        if (c.found) {
            EXPECT_EQ(rig.data.m_device.m_newFwVersionText, c.offered);
            EXPECT_EQ(rig.data.m_bridgeType, 5);
            // The firmware file is the offered image's name for the same version digits, inside
            // the plugin folder.
            EXPECT_EQ(rig.data.m_device.m_fwFile,
                      env.m_pluginFolder / OfferedImageFileName(std::string(c.offered) == "1.020" ? "1020" : "1010"));
            EXPECT_EQ(rig.data.m_driveDescription, "Zorvex Desk 4TB (E:)  SN: QV0042  v1.019");
        }
        const std::string keptAfter = std::string(c.keptAfter) == "server" ? server
                                      : std::string(c.keptAfter) == "kept" ? kept
                                                                           : "";
        EXPECT_EQ(fs::exists(env.m_devTblFile), !keptAfter.empty());
        if (!keptAfter.empty()) {
            EXPECT_EQ(ReadFile(env.m_devTblFile), keptAfter);
        }
        EXPECT_FALSE(fs::exists(env.m_devTblPlainFile));
        EXPECT_FALSE(fs::exists(env.m_devTblTempFile));
        if (*c.logFragment) {
            // Device-table fragments are searched literally, with no URL or TEMP placeholders.
            EXPECT_TRUE(rig.log.Contains(c.logFragment)) << rig.log.Contents();
        }
        if (c.standalone) {
            EXPECT_TRUE(rig.server.Requests().empty());
        }
    }
}

} // namespace
