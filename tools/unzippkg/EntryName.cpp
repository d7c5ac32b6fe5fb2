/*
 * Splits an untrusted entry name into folder levels below the destination, refusing it when it is
 * empty, absolute or has a ".." level, and marking it a folder when it ends in a separator.
 */
#include "EntryName.h"

namespace unzippkg {

bool ParseEntryName(const std::string& name, EntryPath& path, std::string& reason)
{
    // Cleared first, so a refused name leaves no stale levels from an earlier call.
    path = {};
    if (name.empty()) {
        reason = "empty name";
        return false;
    }
    if (name.front() == '/' || name.front() == '\\') {
        reason = "absolute path";
        return false;
    }
    const bool driveLetter = name.size() >= 2 && name[1] == ':' &&
                             ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (driveLetter) {
        reason = "absolute path (drive letter)";
        return false;
    }
    path.isFolder = name.back() == '/' || name.back() == '\\';

    std::string level;
    const auto endLevel = [&]() -> bool {
        if (level == "..") {
            reason = "climbs out of the destination (\"..\")";
            return false;
        }
        if (!level.empty() && level != ".")
            path.components.push_back(level);
        level.clear();
        return true;
    };
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            if (!endLevel())
                return false;
        } else {
            level += c;
        }
    }
    // The last level has no separator after it, so it is ended here.
    if (!endLevel())
        return false;
    // "./" yields no levels but is a folder (the top folder itself, accepted); "." is refused.
    if (path.components.empty() && !path.isFolder) {
        reason = "names no file";
        return false;
    }
    return true;
}

} // namespace unzippkg
