// The rules for an entry name of an untrusted package: where below the
// destination it may go, if anywhere.
#pragma once

#include <string>
#include <vector>

namespace unzippkg {

struct EntryPath {
    std::vector<std::string> components; // empty for the top folder itself
    bool isFolder = false;               // the name ended in a separator
};

// Splits the name into folder levels below the destination. "/" and "\" both
// separate levels (packages made on Windows often use "\"), "." and empty
// levels are dropped. False, with the reason, for a name that is absolute
// (leading separator or drive letter) or has a ".." level anywhere; such an
// entry could land outside the destination.
bool ParseEntryName(const std::string& name, EntryPath& path, std::string& reason);

} // namespace unzippkg
