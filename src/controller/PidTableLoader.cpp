/*
 * Gets the product-id table from the server, or else from the kept copy. GetXmlPidTable clears the
 * temp file, then tries DownloadAndRead unless in standalone mode, and falls back to ReadKeptCopy.
 * Both paths end in ExtractPidTblData, which unscrambles one file through ReadScrambledTable,
 * makes the result the current table in the shared ControllerData, copies its instance ids and
 * hands them to the drive-manager callback. Every false path sets data.m_resultCode, and any
 * exception that escapes the fetch is logged as a start-up error.
 */
#include "controller/PidTableLoader.h"

#include "controller/ControllerData.h"
#include "controller/RemoveOnExit.h"
#include "controller/ScrambledTable.h"
#include "framework/ApplicationLog.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "tables/ScrambleTableFile.h"
#include "tables/UrlDownloader.h"

#include "framework/SupportFunctions.h"
#include <cerrno>

#include <new>
#include <system_error>

namespace {

constexpr const char* kGetPrefix = "*** SW_ERROR *** CUpdateController::GetXmlPidTable -";
constexpr const char* kExtractPrefix = "*** SW_ERROR *** CUpdateController::ExtractPidTblData -";

} // namespace

PidTableLoader::PidTableLoader(ControllerData& data, const UrlDownloader& downloader, CreateDriveMgr createDriveMgr)
    : m_data(data), m_downloader(downloader), m_createDriveMgr(std::move(createDriveMgr))
{
}

bool PidTableLoader::GetXmlPidTable()
{
    const EnvironmentData& env = m_data.m_env;
    try {
        // Any temp file already there is removed first, with its signature, so only a file this
        // call downloads can be parsed and renamed over the kept copy.
        signing::RemoveWithSignature(env.m_pidTblTempFile);
        // In standalone mode no download is tried. A failed download or parse falls through to the
        // kept copy.
        if (!env.m_standaloneMode && DownloadAndRead())
            return true;
        return ReadKeptCopy();
    } catch (...) {
        LogTableFetchException(kGetPrefix, env.m_pidTblUrl);
    }
    // Reached only when an exception escaped. Every plain false from ReadKeptCopy has already set
    // its own code, 1 or 3.
    m_data.m_resultCode = kResultStartupError;
    return false;
}

bool PidTableLoader::DownloadAndRead()
{
    EnvironmentData& env = m_data.m_env;
    // Recorded before the download so that the failure line below can tell a server-side failure
    // (network up) from a missing connection.
    env.m_networkUp = m_downloader.NetworkConnectionIsUp() ? 1 : 0;
    // The download is capped at the configured table size.
    if (!m_downloader.DownloadSignedFile(env.m_pidTblUrl, env.m_pidTblSignedName, env.m_pidTblTempFile,
                                         m_downloader.Settings().maxTableBytes)) {
        WriteLogIfOpen(env.m_networkUp ? FormatText("%s A download of the PID Table %s failed, but the Internet is up",
                                                    kGetPrefix, env.m_pidTblUrl.c_str())
                                       : FormatText("%s The Internet is down, and the PID Table %s could not be "
                                                    "downloaded",
                                                    kGetPrefix, env.m_pidTblUrl.c_str()));
        return false;
    }
    // A download that does not parse is removed with its signature so it never replaces the kept
    // copy. The caller then reads the kept copy instead.
    if (!ExtractPidTblData(env.m_pidTblTempFile)) {
        WriteLogIfOpen(
            FormatText("%s The downloaded PID Table %s failed to parse", kGetPrefix, env.m_pidTblTempFile.c_str()));
        signing::RemoveWithSignature(env.m_pidTblTempFile);
        return false;
    }
    // Renamed over the kept copy with its signature: if that fails, the
    // copy from the last good run stays for the next run without the server.
    if (!signing::RenameWithSignature(env.m_pidTblTempFile, env.m_pidTblFile))
        WriteLogIfOpen(FormatText("*** SW_WARNING *** CUpdateController::GetXmlPidTable - Rename of temp PidTable "
                                  "failed but it parsed OK, errno = %d",
                                  errno));
    // The table was made current from the temp file before the rename. After a failed rename this
    // clears the leftover temp file.
    signing::RemoveWithSignature(env.m_pidTblTempFile);
    return true;
}

bool PidTableLoader::ReadKeptCopy()
{
    const EnvironmentData& env = m_data.m_env;
    // A missing kept copy is a start-up error in both modes.
    if (!FileExists(env.m_pidTblFile.string())) {
        WriteLogIfOpen(FormatText(env.m_standaloneMode ? "%s Standalone Zorvex PID Table %s does not exist"
                                                       : "%s Zorvex PID Table %s does not exist",
                                  kGetPrefix, env.m_pidTblUrl.c_str()));
        m_data.m_resultCode = kResultStartupError;
        return false;
    }
    // The kept copy is read only while its signature still holds.
    if (m_downloader.VerifyKeptFile(env.m_pidTblFile, env.m_pidTblSignedName, kGetPrefix) &&
        ExtractPidTblData(env.m_pidTblFile))
        return true;
    // Online, this point is reached only after the download or its parse has failed too.
    if (env.m_standaloneMode) {
        // Offline, the kept copy is all there is: it stays for the user to replace.
        WriteLogIfOpen(FormatText("%s Existing Standalone Zorvex PID Table %s could not be parsed", kGetPrefix,
                                  env.m_pidTblUrl.c_str()));
        m_data.m_resultCode = kResultStartupError;
    } else {
        WriteLogIfOpen(
            FormatText("%s Existing Zorvex PID Table %s could not be parsed", kGetPrefix, env.m_pidTblUrl.c_str()));
        // Online, the unreadable copy is removed with its signature, and the run is reported as
        // code 3 (updater outdated) rather than 1.
        signing::RemoveWithSignature(env.m_pidTblFile);
        m_data.m_resultCode = kResultUpdaterOutdated;
    }
    return false;
}

bool PidTableLoader::ExtractPidTblData(const std::filesystem::path& scrambledFile)
{
    const std::filesystem::path& plainFile = m_data.m_env.m_pidTblPlainFile;
    // The old table is dropped and the chosen entry cleared before reading, so a failed read
    // leaves no table current rather than the previous one.
    m_data.m_pidTable.reset();
    m_data.m_pidData.m_pidEntry = nullptr;
    // Removes the plain file on every exit, including the throws that ReadScrambledTable passes on
    // with the plain file still there.
    RemoveOnExit removePlain(plainFile);
    try {
        // The text lambda is composed only when allocating the table throws bad_alloc.
        m_data.m_pidTable = ReadScrambledTable<CPidTblMgr>(scrambledFile, plainFile, kExtractPrefix, [&] {
            return FormatText("%s CPidTblMgr Constructor failed to read %s, or memory allocation failed : System "
                              "Error = 0x%X",
                              kExtractPrefix, scrambledFile.c_str(), LastSystemError());
        });
        if (!m_data.m_pidTable)
            return false;

        // The ids are copied into ControllerData, so they stay there after the table is replaced.
        m_data.m_instanceIds = m_data.m_pidTable->InstanceIds();
        // A table that reads but lists no instance ids counts as a failed read.
        if (m_data.m_instanceIds.empty()) {
            WriteLogIfOpen(FormatText("%s PID Table Read of Instance ID list failed for XML file %s, no resulting "
                                      "instance ID list : System Error = 0x%X",
                                      kExtractPrefix, scrambledFile.c_str(), LastSystemError()));
            return false;
        }
        // The callback is optional. Whatever it throws lands in the catch below, and the read
        // returns false.
        if (m_createDriveMgr)
            m_createDriveMgr(m_data.m_instanceIds);
        return true;
    } catch (...) {
        // Logs a ProgramException in its own words, and anything else with this file's name.
        LogTableReadException(kExtractPrefix, scrambledFile);
    }
    return false;
}
