#include "platform/RootTrust.h"

#include "platform/SystemPaths.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

// The kernel gives up on a path after this many links; so do we.
constexpr int kMaxLinks = 40;

bool OthersMayWrite(const struct stat& st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ChainIsRootOnly(const fs::path& path, int links)
{
    if (!path.is_absolute() || links > kMaxLinks)
        return false;
    fs::path part = path.root_path();
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0 || st.st_uid != 0 || OthersMayWrite(st))
        return false;
    bool folderOpenToOthers = false; // the folder holding the next part
    const fs::path rest = path.relative_path();
    for (auto step = rest.begin(); step != rest.end(); ++step) {
        if (step->empty() || *step == ".")
            continue;
        if (*step == "..") {
            // Only real folders were walked so far, so ".." is their parent.
            part = part.parent_path();
            if (::lstat(part.c_str(), &st) != 0)
                return false;
            folderOpenToOthers = OthersMayWrite(st);
            continue;
        }
        part /= *step;
        // Missing, or below a file: nothing is there to distrust, and
        // nobody else could put something there.
        if (::lstat(part.c_str(), &st) != 0)
            return (errno == ENOENT || errno == ENOTDIR) && !folderOpenToOthers;
        if (st.st_uid != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            // A link root owns, in a folder only root may change: what it
            // names decides, followed by whatever comes after it.
            std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
            const ssize_t n = ::readlink(part.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size())
                return false;
            target.resize(static_cast<size_t>(n));
            fs::path next = fs::path(target).is_absolute() ? fs::path(target) : part.parent_path() / target;
            for (auto after = std::next(step); after != rest.end(); ++after)
                next /= *after;
            return ChainIsRootOnly(next, links + 1);
        }
        const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
        if (OthersMayWrite(st) && !sticky)
            return false;
        folderOpenToOthers = OthersMayWrite(st);
    }
    return true;
}

} // namespace

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

bool IsRootOnlyPath(const fs::path& path)
{
    return ChainIsRootOnly(path, 0);
}

bool IsRootOnlyFile(const fs::path& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    struct stat st {};
    return !error && ::lstat(absolute.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           !OthersMayWrite(st) && IsRootOnlyPath(absolute.parent_path());
}

bool MayUseFile(const fs::path& file, bool asRoot)
{
    if (!asRoot || file.empty())
        return true;
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    struct stat st {};
    if (error)
        return false;
    if (::lstat(absolute.c_str(), &st) != 0)
        return errno == ENOENT && IsRootOnlyPath(absolute);
    return IsRootOnlyFile(absolute);
}

bool HasParentStep(const std::string& configured)
{
    for (const auto& step : ConfiguredRelativePath(configured))
        if (step == "..")
            return true;
    return false;
}

} // namespace platform
