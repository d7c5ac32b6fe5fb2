/*
 * Decides whether any process under procRoot uses a path at or below a folder. For each numeric
 * entry it checks the cwd and root links, every link in fd, and every mapped path in maps,
 * stopping at the first hit. A link or file that cannot be read counts as not in use. IsPathUnder
 * does the prefix test on whole path components.
 */
#include "platform/linux/ProcessFileUse.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

bool IsProcessFolder(const std::string& name)
{
    // Only names made entirely of digits are processes, so entries such as "self" or "sys" are
    // skipped.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool LinkPointsUnder(const std::filesystem::path& link, std::string_view folder)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    // A link that cannot be read, because access is denied or the process is gone, counts as not
    // under the folder.
    return !error && IsPathUnder(target.native(), folder);
}

bool AnyOpenFileUnder(const std::filesystem::path& fdFolder, std::string_view folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(fdFolder, error);
    // Using increment(error) ends the loop on a read error instead of throwing, which happens for
    // example when the process exits mid-listing.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (LinkPointsUnder(it->path(), folder))
            return true;
    }
    return false;
}

// A maps line: address, permissions, offset, device, inode, then the path
// (which may hold blanks) for a mapped file.
std::string_view MappedPath(std::string_view line)
{
    size_t at = 0;
    // The first five blank-separated fields are skipped, and the path is the rest of the line, so
    // blanks inside it are kept. An anonymous mapping has no sixth field and yields an empty view,
    // which IsPathUnder rejects.
    for (int field = 0; field < 5; ++field) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos)
            return {};
        at = line.find(' ', at);
        if (at == std::string_view::npos)
            return {};
    }
    at = line.find_first_not_of(' ', at);
    return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

bool AnyMappedFileUnder(const std::filesystem::path& mapsFile, std::string_view folder)
{
    // If maps cannot be opened, getline fails at once and the result is false.
    std::ifstream in(mapsFile);
    std::string line;
    while (std::getline(in, line)) {
        if (IsPathUnder(MappedPath(line), folder))
            return true;
    }
    return false;
}

} // namespace

bool IsPathUnder(std::string_view path, std::string_view folder)
{
    if (path.size() >= kDeletedMark.size() && path.substr(path.size() - kDeletedMark.size()) == kDeletedMark)
        path.remove_suffix(kDeletedMark.size());
    // Trailing slashes are dropped, except that "/" stays "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    // Targets that are not absolute paths, such as "socket:[123]" or "[heap]", are rejected here.
    if (folder.empty() || folder.front() != '/' || path.empty() || path.front() != '/')
        return false;
    if (folder == "/")
        return true;
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    // The match must end on a component boundary: folder /mnt/a matches /mnt/a and /mnt/a/x, but
    // not /mnt/ab.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

bool AnyProcessUsesPathUnder(const std::filesystem::path& procRoot, const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator it(procRoot, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path process = it->path();
        if (!IsProcessFolder(process.filename().string()))
            continue;
        // The checks stop at the first hit. The cheap single links come before the fd listing and
        // the maps file.
        if (LinkPointsUnder(process / "cwd", folder) || LinkPointsUnder(process / "root", folder) ||
            AnyOpenFileUnder(process / "fd", folder) || AnyMappedFileUnder(process / "maps", folder))
            return true;
    }
    return false;
}

} // namespace platform
