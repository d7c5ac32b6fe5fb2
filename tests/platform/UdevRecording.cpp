/*
 * Turns saved udevadm text into one platform::UdevRecord per sysfs path. Each "looking at" or P:
 * line selects the record for its path, creating it on first sight, and the key, attribute, N: and
 * E: lines that follow fill that record until the next path line; lines before any path, or
 * matching no pattern, are skipped. MAJOR and MINOR are held aside until the end, where missing
 * sysnames, devtypes and devnodes are filled in. Records come out in path order, which puts each
 * parent before its children because a parent's path is a prefix of theirs.
 */
#include "UdevRecording.h"

#include <map>
#include <regex>
#include <sstream>

namespace testing_support {

namespace {

// The walk prints no DEVTYPE for parents; tell the kinds apart the way udev
// rules do, by the attributes each kind has.
std::string InferDevtype(const platform::UdevRecord& r)
{
    // A USB device has idVendor and an interface has bInterfaceNumber; with neither, the type
    // stays empty.
    if (r.subsystem == "usb")
        return r.attrs.count("idVendor") ? "usb_device" : r.attrs.count("bInterfaceNumber") ? "usb_interface" : "";
    if (r.subsystem == "scsi") {
        // Host:channel:target:lun names such as 6:0:0:0 are SCSI devices; any other name starting
        // with "target" is a target, and the rest are hosts.
        static const std::regex hctl("[0-9]+:[0-9]+:[0-9]+:[0-9]+");
        if (std::regex_match(r.sysname, hctl))
            return "scsi_device";
        return r.sysname.rfind("target", 0) == 0 ? "scsi_target" : "scsi_host";
    }
    if (r.subsystem == "block")
        return r.attrs.count("partition") ? "partition" : "disk";
    return "";
}

} // namespace

std::vector<platform::UdevRecord> ParseUdevRecording(const std::string& text)
{
    std::map<std::string, platform::UdevRecord> records;
    std::map<std::string, std::string> majors, minors;
    // Points into records; std::map keeps element addresses stable across later insertions, so the
    // pointer stays valid.
    platform::UdevRecord* current = nullptr;
    static const std::regex looking(R"(^\s*looking at (?:parent )?device '([^']+)':\s*$)");
    // The optional trailing S lets both a device's own keys (KERNEL) and its parents' keys
    // (KERNELS) fill the record being walked.
    static const std::regex walkKey(R"re(^\s*(KERNELS?|SUBSYSTEMS?|DRIVERS?)=="(.*)"\s*$)re");
    static const std::regex walkAttr(R"re(^\s*ATTRS?\{([^}]+)\}=="(.*)"\s*$)re");
    static const std::regex property(R"(^([PNE]): (.*)$)");

    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, looking)) {
            current = &records[m[1]];
            current->syspath = m[1];
        } else if (current != nullptr && std::regex_match(line, m, walkKey)) {
            const std::string key = m[1];
            // Prefix tests cover both the singular and plural spellings; anything else the pattern
            // admits is a DRIVER key.
            if (key.rfind("KERNEL", 0) == 0)
                current->sysname = m[2];
            else if (key.rfind("SUBSYSTEM", 0) == 0)
                current->subsystem = m[2];
            else
                current->driver = m[2];
        } else if (current != nullptr && std::regex_match(line, m, walkAttr)) {
            current->attrs[m[1]] = m[2];
        } else if (std::regex_match(line, m, property)) {
            const std::string value = m[2];
            if (m[1] == "P") {
                current = &records[value];
                current->syspath = value;
            } else if (current != nullptr && m[1] == "N") {
                current->devnode = "/dev/" + value;
            } else if (current != nullptr) {
                // An E: value without "=" uses the whole value as the key and gives an empty
                // value.
                const size_t eq = value.find('=');
                const std::string key = value.substr(0, eq);
                const std::string v = eq == std::string::npos ? "" : value.substr(eq + 1);
                if (key == "SUBSYSTEM")
                    current->subsystem = v;
                else if (key == "DEVTYPE")
                    current->devtype = v;
                else if (key == "DRIVER")
                    current->driver = v;
                else if (key == "DEVNAME")
                    current->devnode = v;
                else if (key == "MAJOR")
                    majors[current->syspath] = v;
                else if (key == "MINOR")
                    minors[current->syspath] = v;
            }
        }
    }

    std::vector<platform::UdevRecord> result;
    for (auto& [path, record] : records) {
        if (record.sysname.empty())
            record.sysname = path.substr(path.rfind('/') + 1);
        if (record.devtype.empty())
            record.devtype = InferDevtype(record);
        // Only a complete pair makes "dev": MAJOR=8 and MINOR=16 give attrs["dev"] = "8:16".
        if (majors.count(path) && minors.count(path))
            record.attrs["dev"] = majors[path] + ":" + minors[path];
        // Only sg and block nodes get a fallback node, so sysname sg1 becomes /dev/sg1.
        if (record.devnode.empty() && (record.subsystem == "scsi_generic" || record.subsystem == "block"))
            record.devnode = "/dev/" + record.sysname;
        result.push_back(std::move(record));
    }
    return result;
}

} // namespace testing_support
