/*
 * Provides file and service chores for the updater: deleting and copying folder trees, stopping
 * services found by name prefix, and a 32-bit test on the machine name. The tree walks open each
 * sub-folder relative to its already open parent, so a path swapped for a link partway through
 * cannot redirect them. Each public operation and each folder-level helper collects at most one
 * error message, writes it through WriteMessage as it returns and turns any exception into a
 * logged false. Service calls go through m_services, waits through m_clock, with limits from
 * m_timing.
 */
#include "framework/CQvFwUpdSupport.h"

#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"
#include "platform/Directory.h"
#include "platform/FileAccess.h"
#include "platform/MachineInfo.h"

#include <cerrno>
#include <vector>

namespace {

constexpr const char* kFindPrefix = "*** SW_ERROR *** CQvFwUpdSupport::FindServiceName -";
constexpr const char* kDeletePrefix = "*** SW_ERROR *** CQvFwUpdSupport::DeleteFilesOrDirectories -";
constexpr const char* kCopyPrefix = "*** SW_ERROR *** CQvFwUpdSupport::CopyDirectoryContents -";

// One short call so that every error line quotes the last system error the same way.
unsigned long Err()
{
    return LastSystemError();
}

// Each operation collects at most one message and writes it as it returns.
void WriteMessage(const std::string& message)
{
    // An empty message means success or a failure already logged deeper down, so nothing is
    // written.
    if (!message.empty())
        WriteLogIfOpen(message);
}

// Name matching with the two wildcards "*" (any run of characters) and "?"
// (one character); every other character stands for itself.
bool WildcardMatch(std::string_view pattern, std::string_view name)
{
    // Greedy with one point to go back to: on a mismatch after a '*', the star swallows one more
    // name character and matching resumes after it. Example: "*.log" against "a.b.log": the star
    // first takes "a", the '.' takes the first dot, 'l' fails on 'b', so the star grows until it
    // holds "a.b" and ".log" matches the rest.
    size_t p = 0, n = 0;
    size_t starAt = std::string_view::npos, resumeAt = 0;
    // Matching ends when the name is used up, so an empty name matches only an empty pattern or
    // one made of stars.
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool IsSymbolicLink(const std::string& path)
{
    // Links are not followed, so a link to a folder reads as a link, not as the folder.
    const auto facts = platform::FactsOf(path, platform::Links::DoNotFollow);
    return facts && facts->type == platform::EntryType::Link;
}

bool DeleteFolderOf(platform::Directory& parent, const std::string& name, const std::string& path);

// The entries of an open folder (only those matching a non-empty pattern).
// False with `message` set, or with the message already written by the
// nested call that failed.
bool DeleteContents(platform::Directory& folder, const std::string& path, const std::string& pattern,
                    std::string& message)
{
    platform::DirectoryEntry entry;
    while (folder.Next(entry)) {
        if (CQvFwUpdSupport::IsDotEntry(entry.name))
            continue;
        // An empty pattern, which nested folders always pass, takes every entry; only the top
        // level filters, and a matching sub-folder is then emptied whole.
        if (!pattern.empty() && !WildcardMatch(pattern, entry.name))
            continue;
        const std::string entryPath = path + "/" + entry.name;
        if (entry.type == platform::EntryType::Directory) {
            if (!DeleteFolderOf(folder, entry.name, entryPath))
                return false;
        } else if (!folder.RemoveFile(entry.name)) {
            // Files need no attribute cleared first: a read-only file goes
            // like any other, and a link goes as a link.
            message = FormatText("%s Failed to delete file %s, err:0x%lX", kDeletePrefix, entryPath.c_str(), Err());
            return false;
        }
    }
    // Next gives false both at the end and on error; a nonzero errno afterwards is read as a
    // failed listing, not as the end.
    if (errno != 0) {
        message = FormatText("%s FindNextFile enumeration for directory %s ended with unexpected error:0x%lX",
                             kDeletePrefix, path.c_str(), Err());
        return false;
    }
    return true;
}

// A sub-folder with all its content, opened from its parent so that it
// cannot have been replaced by a link meanwhile.
bool DeleteFolderOf(platform::Directory& parent, const std::string& name, const std::string& path)
{
    std::string message;
    bool ok = false;
    try {
        platform::Directory folder;
        if (!folder.OpenChild(parent, name)) {
            if (errno == ENOENT)
                ok = true; // gone since it was listed
            else
                message = FormatText("%s FindFirstFile failed for dirctory %s, err:0x%lX", kDeletePrefix,
                                     (path + "/*").c_str(), Err());
        } else if (DeleteContents(folder, path, {}, message)) {
            // Closed by assigning an empty Directory, so no handle into the folder is left when
            // RemoveDirectory removes it.
            folder = platform::Directory();
            if (parent.RemoveDirectory(name))
                ok = true;
            else
                message =
                    FormatText("%s Failed when deleting folder %s, err:0x%lX", kDeletePrefix, path.c_str(), Err());
        }
    } catch (...) {
        // Any exception becomes a logged false for this folder, and the caller stops its own walk
        // on it.
        message = FormatText("%s Unexpected Exception for folder %s, err:0x%lX", kDeletePrefix, path.c_str(), Err());
        ok = false;
    }
    // A failure logs here at its own level, so the caller's message stays empty and it writes
    // nothing more.
    WriteMessage(message);
    return ok;
}

bool CopyFolderOf(const platform::Directory& sourceParent, const std::string& name, const std::string& sourcePath,
                  platform::Directory& destination, const std::string& destinationPath);

// Everything in an open source folder into the destination folder, which is
// opened here on first use when the caller has not opened it.
bool CopyContents(platform::Directory& source, const std::string& sourcePath, platform::Directory& destination,
                  const std::string& destinationPath, std::string& message)
{
    platform::DirectoryEntry entry;
    while (source.Next(entry)) {
        if (CQvFwUpdSupport::IsDotEntry(entry.name) || entry.type == platform::EntryType::Other)
            continue; // device nodes, FIFOs and sockets are no part of a package
        const std::string from = sourcePath + "/" + entry.name;
        const std::string to = destinationPath + "/" + entry.name;
        // Opened lazily on the first entry, so an empty source never touches the destination and
        // still gives true; if it cannot be opened, the first entry fails with a message naming
        // that entry.
        const bool destinationOpen = destination.IsOpen() || destination.Open(destinationPath);

        if (entry.type == platform::EntryType::Directory) {
            platform::Directory subDestination;
            // The new folder is opened without following a link, so a link
            // waiting at the destination cannot take the copy elsewhere.
            if (!destinationOpen || (!destination.CreateDirectory(entry.name) && errno != EEXIST) ||
                !subDestination.OpenChild(destination, entry.name)) {
                message = FormatText("%s Failed to create destination directory %s while copying %s, err:0x%lX",
                                     kCopyPrefix, to.c_str(), from.c_str(), Err());
                return false;
            }
            // A failed sub-copy has logged its own message, so this level returns with message
            // empty.
            if (!CopyFolderOf(source, entry.name, from, subDestination, to))
                return false;
            continue;
        }
        // Links take CopyLinkFrom and all other entries CopyFileFrom, both reading from the open
        // source folder by name.
        const bool copied =
            destinationOpen && (entry.type == platform::EntryType::Link ? destination.CopyLinkFrom(source, entry.name)
                                                                        : destination.CopyFileFrom(source, entry.name));
        if (!copied) {
            message =
                FormatText("%s Failed to Copy file %s to %s, err:0x%lX", kCopyPrefix, from.c_str(), to.c_str(), Err());
            return false;
        }
    }
    // As in DeleteContents, a nonzero errno after Next ends is read as a failed listing.
    if (errno != 0) {
        message = FormatText("%s FindNextFile enumeration for directory %s ended with unexpected error:0x%lX",
                             kCopyPrefix, sourcePath.c_str(), Err());
        return false;
    }
    return true;
}

bool CopyFolderOf(const platform::Directory& sourceParent, const std::string& name, const std::string& sourcePath,
                  platform::Directory& destination, const std::string& destinationPath)
{
    std::string message;
    bool ok = false;
    try {
        platform::Directory source;
        // Opened relative to the open parent, like the delete walk.
        if (!source.OpenChild(sourceParent, name))
            message = FormatText("%s FindFirstFile failed for source dirctory %s, err:0x%lX", kCopyPrefix,
                                 (sourcePath + "/*").c_str(), Err());
        else
            ok = CopyContents(source, sourcePath, destination, destinationPath, message);
    } catch (...) {
        message =
            FormatText("%s Unexpected Exception for folder %s, err:0x%lX", kCopyPrefix, sourcePath.c_str(), Err());
        ok = false;
    }
    WriteMessage(message);
    return ok;
}

} // namespace

bool CQvFwUpdSupport::FindServiceName(const std::string& name, std::string& found) const
{
    std::string message;
    bool ok = false;
    try {
        // Without a service manager there are no services to find.
        if (!m_services.IsRunning())
            return false;
        std::vector<std::string> services;
        if (!m_services.CanControl()) {
            message = FormatText("%s OpenSCManager failed, err:0x%lX", kFindPrefix, Err());
        } else if (!m_services.ListServices(services)) {
            message = FormatText("%s EnumServicesStatusEx failed, err:0x%lX", kFindPrefix, Err());
        } else {
            for (const auto& service : services) {
                // A prefix match: the first listed service that starts with name wins, e.g. "abc"
                // finds "abc-helper" when it is listed before "abc"; an empty name matches the
                // first service listed.
                if (service.compare(0, name.size(), name) == 0) {
                    found = service;
                    ok = true;
                    break;
                }
            }
        }
    } catch (...) {
        message = FormatText("%s Unexpected Exception, Service:%s, err:0x%lX", kFindPrefix, name.c_str(), Err());
        ok = false;
    }
    WriteMessage(message);
    return ok;
}

int CQvFwUpdSupport::StopService(const std::string& name) const
{
    using platform::ServiceState;
    // 1 when nothing is left to do or the service stopped, 0 when it could not be stopped or the
    // outcome is not known; without a service manager there is nothing to stop.
    if (!m_services.IsRunning())
        return 1;
    if (!m_services.CanControl())
        return 0;
    ServiceState state{};
    // A service that cannot be asked or does not run needs no stopping.
    if (!m_services.QueryState(name, state) || (state != ServiceState::Running && state != ServiceState::Starting))
        return 1;
    if (!m_services.RequestStop(name))
        return 0;

    // The stop is queued; until the service is down it counts as stopping,
    // even while systemd still shows it running.
    const auto deadline = m_clock.Now() + m_timing.stopPendingLimit;
    for (;;) {
        Sleep(m_timing.pollInterval);
        // A failed query while waiting gives 0, unlike the query before the stop request, where it
        // meant nothing to stop.
        if (!m_services.QueryState(name, state))
            return 0;
        if (state == ServiceState::Stopped || state == ServiceState::NotInstalled)
            break;
        if (m_clock.Now() >= deadline) {
            WriteLogIfOpen(FormatText("*** SW_WARNING *** CQvFwUpdSupport::StopService - %s still not stopped after "
                                      "%lld ms, no longer waiting for it",
                                      name.c_str(), static_cast<long long>(m_timing.stopPendingLimit.count())));
            return 0;
        }
    }
    WriteLogIfOpen(FormatText("*** SW_INFO *** CQvFwUpdSupport::StopService - %s stopped", name.c_str()));
    // Waits settleAfterStop before reporting success.
    Sleep(m_timing.settleAfterStop);
    return 1;
}

void CQvFwUpdSupport::Sleep(std::chrono::milliseconds time) const
{
    // Zero or negative durations do not sleep, so only positive counts reach the unsigned cast.
    if (time.count() > 0)
        m_clock.SleepMs(static_cast<unsigned>(time.count()));
}

void CQvFwUpdSupport::StopCompanionServices() const
{
    // The result of each stop is ignored, so one service that will not stop does not keep the
    // others from being tried.
    for (const char* name : kCompanionServices) {
        std::string found;
        if (FindServiceName(name, found))
            (void)StopService(found);
    }
}

bool CQvFwUpdSupport::IsOs32Bit()
{
    return IsMachine32Bit(platform::KernelMachineName());
}

bool CQvFwUpdSupport::IsMachine32Bit(std::string_view machine)
{
    // Any machine name holding "64" counts as 64-bit, e.g. "x86_64" or "aarch64"; "s390x" is the
    // one 64-bit name checked without it, so "i686" or "armv7l" give true.
    return machine.find("64") == std::string_view::npos && machine != "s390x";
}

void CQvFwUpdSupport::RemoveTrailingSlash(std::string& text)
{
    // Only one trailing separator goes: "a//" becomes "a/", and "/" becomes the empty path.
    if (!text.empty() && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
}

bool CQvFwUpdSupport::DeleteFilesOrDirectories(const std::string& folder, const std::string& pattern)
{
    std::string path = folder;
    RemoveTrailingSlash(path);
    // Used only to quote the search in the open-failure message.
    const std::string search = path + "/" + (pattern.empty() ? "*" : pattern);
    std::string message;
    bool ok = false;
    try {
        platform::Directory dir;
        // Checked only without a pattern, since only then is the folder itself removed; with a
        // pattern the path is opened as it stands.
        if (pattern.empty() && IsSymbolicLink(path)) {
            // The folder to delete is itself a link: it goes as a link, and
            // what it points at stays.
            if (platform::RemoveFileIfPresent(path))
                ok = true;
            else
                message =
                    FormatText("%s Failed when deleting folder %s, err:0x%lX", kDeletePrefix, path.c_str(), Err());
        } else if (!dir.Open(path)) {
            // An empty path never becomes the root folder: it does not exist.
            if (errno == ENOENT)
                ok = true;
            else
                message = FormatText("%s FindFirstFile failed for dirctory %s, err:0x%lX", kDeletePrefix,
                                     search.c_str(), Err());
        } else if (DeleteContents(dir, path, pattern, message)) {
            dir = platform::Directory();
            // With a pattern only matching entries go and the folder stays; without one, the
            // emptied folder is removed too.
            if (!pattern.empty() || platform::RemoveEmptyFolder(path))
                ok = true;
            else
                message =
                    FormatText("%s Failed when deleting folder %s, err:0x%lX", kDeletePrefix, path.c_str(), Err());
        }
    } catch (...) {
        message = FormatText("%s Unexpected Exception for folder %s, err:0x%lX", kDeletePrefix, folder.c_str(), Err());
        ok = false;
    }
    WriteMessage(message);
    return ok;
}

bool CQvFwUpdSupport::CopyDirectoryContents(const std::string& source, const std::string& destination)
{
    // Trailing separators are dropped so that the paths joined below have one '/' between parts.
    std::string from = source, to = destination;
    RemoveTrailingSlash(from);
    RemoveTrailingSlash(to);
    std::string message;
    bool ok = false;
    try {
        // destinationDir stays closed here; CopyContents opens it only when the source has an
        // entry to copy.
        platform::Directory sourceDir, destinationDir;
        if (!sourceDir.Open(from))
            message = FormatText("%s FindFirstFile failed for source dirctory %s, err:0x%lX", kCopyPrefix,
                                 (from + "/*").c_str(), Err());
        else
            ok = CopyContents(sourceDir, from, destinationDir, to, message);
    } catch (...) {
        message = FormatText("%s Unexpected Exception for folder %s, err:0x%lX", kCopyPrefix, source.c_str(), Err());
        ok = false;
    }
    WriteMessage(message);
    return ok;
}
