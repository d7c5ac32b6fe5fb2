/*
 * Parses the mountinfo text line by line into entries that hold the device number, mount point,
 * file system type and source, and picks the mount points of the entries on given devices. Fields
 * splits a line on blanks, and Unescape decodes the octal escapes in the path fields. The parser
 * finds the "-" separator because the number of optional fields before it varies.
 */
#include "platform/linux/MountInfo.h"

#include <algorithm>

namespace platform {

namespace {

// Runs of blanks count as one separator, and no empty fields are produced, so "a  b " gives
// {"a","b"}. The views point into line, so line must outlive them.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        // The last field has no blank after it: find returns npos, and min clamps that to the
        // line's end.
        const size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The table writes blank, tab, newline and backslash in paths as \040, \011,
// \012 and \134.
std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // All three digits must lie inside the text, and a backslash without three octal digits is
        // copied as it stands. For example, "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) &&
            IsOctal(text[i + 3])) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text)
{
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // A last line that has no newline is still parsed, and then the loop ends.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        // id parent major:minor root mount-point options [optional...] - type source super-options
        const std::vector<std::string_view> fields = Fields(line);
        const auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // At least six fields must come before the separator (id through options), and type and
        // source must come after it. Any other line is skipped.
        if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator < 3)
            continue;
        MountEntry entry;
        // Field 2 is "major:minor", kept as text and compared as text, for example "8:1".
        entry.device = std::string(fields[2]);
        entry.mountPoint = Unescape(fields[4]);
        entry.fsType = std::string(separator[1]);
        entry.source = Unescape(separator[2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> MountPointsOnDevices(const std::vector<MountEntry>& entries,
                                              const std::vector<std::string>& devices)
{
    std::vector<std::string> mountPoints;
    for (const MountEntry& entry : entries) {
        // Devices are matched by exact string equality, so "8:1" does not match "8:10".
        if (std::find(devices.begin(), devices.end(), entry.device) != devices.end())
            mountPoints.push_back(entry.mountPoint);
    }
    return mountPoints;
}

} // namespace platform
