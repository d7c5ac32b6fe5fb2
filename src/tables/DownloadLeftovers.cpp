/*
 * Clears what an interrupted run leaves in the data folders: partial and unverified downloads
 * matched by name, the temporary and plain tables, and the plug-in package with their signature
 * files, plus the plug-in unpacking folder. RemoveDownloadLeftovers drives everything.
 * RemovePartials walks folders to a set depth and hands each matching name to Remove, which only
 * logs a failure, so one stuck file does not stop the rest.
 */
#include "tables/DownloadLeftovers.h"

#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdSupport.h"
#include "framework/SupportFunctions.h"
#include "framework/TextFormat.h"
#include "platform/FileAccess.h"
#include "tables/DeviceData.h"
#include "tables/FileSignature.h"

#include <cerrno>
#include <regex>

namespace fs = std::filesystem;

namespace {

// ".<name>.unverified" (and its ".sig"), and the writer's ".<name>.part<pid>.<n>".
bool IsPartialDownload(const std::string& name)
{
    // Matches the whole name: ".DeviceTable_t.xml.unverified" and ".pkg.zip.part812.3" qualify,
    // but "DeviceTable.xml" does not, because it has no leading dot.
    static const std::regex pattern(R"(\..+\.(unverified(\.sig)?|part[0-9]+\.[0-9]+))");
    return std::regex_match(name, pattern);
}

void Remove(const fs::path& path)
{
    if (!platform::RemoveFileIfPresent(path))
        WriteLogIfOpen(FormatText("*** SW_WARNING *** CUpdateController::RemoveDownloadLeftovers - %s could not be "
                                  "removed, errno = %d",
                                  path.c_str(), errno));
}

// The folder's partial downloads, and those of its sub-folders down to
// depth more levels.
void RemovePartials(const fs::path& folder, int depth)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // Because links are not followed, a symbolic link to a folder is never entered; it is
        // judged by its own name, like a file.
        const auto facts = platform::FactsOf(entry.path(), platform::Links::DoNotFollow);
        if (!facts)
            continue;
        if (facts->type == platform::EntryType::Directory) {
            if (depth > 0)
                RemovePartials(entry.path(), depth - 1);
        } else if (IsPartialDownload(entry.path().filename().string())) {
            Remove(entry.path());
        }
    }
}

} // namespace

void RemoveDownloadLeftovers(const EnvironmentData& env)
{
    // Depth 0 means the reference folder itself, none of its sub-folders.
    RemovePartials(env.m_refFolder, 0);
    // The plug-in folder holds data/ and x64/data/.
    RemovePartials(env.m_pluginFolder, 2);
    for (const fs::path& file :
         {env.m_devTblTempFile, env.m_pidTblTempFile, env.m_refFolder / kPluginPackageFileName}) {
        Remove(file);
        Remove(signing::SignatureFileOf(file));
    }
    Remove(env.m_devTblPlainFile);
    Remove(env.m_pidTblPlainFile);
    // A missing entry needs nothing. Anything but a real folder, a link included, is removed as
    // one entry rather than followed.
    if (const auto facts = platform::FactsOf(env.m_pluginTmpFolder, platform::Links::DoNotFollow)) {
        if (facts->type == platform::EntryType::Directory)
            (void)CQvFwUpdSupport::DeleteFilesOrDirectories(env.m_pluginTmpFolder.string());
        else
            Remove(env.m_pluginTmpFolder);
    }
}
