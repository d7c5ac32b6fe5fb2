/*
 * Loads scsi_debug with the caller's options, waits up to ten seconds for its unit's sg node, and
 * on destruction unloads the module, retrying rmmod for up to thirty seconds. FindUnit fills the
 * sg path and unit folder that Ready, SgPath, UnitDir and Open rely on; until it finds them both
 * stay empty and Ready is false. Set writes a driver parameter through sysfs.
 */
#include "ScsiDebugDisk.h"

#include "VmSupport.h"

#include "platform/linux/LinuxScsiTransport.h"

#include <filesystem>

namespace vm {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDriver = "/sys/bus/pseudo/drivers/scsi_debug";

} // namespace

ScsiDebugDisk::ScsiDebugDisk(const std::string& options)
{
    // no_uld: no sd driver on top, whose own commands would take the unit
    // attention and the not-ready answers away from the test.
    m_loaded = RunShell("modprobe scsi_debug no_uld=1 " + options) == 0;
    if (m_loaded)
        (void)WaitUntil([&] { return FindUnit(); }, std::chrono::seconds(10));
}

ScsiDebugDisk::~ScsiDebugDisk()
{
    if (m_loaded)
        (void)WaitUntil([] { return RunShell("rmmod scsi_debug 2>/dev/null") == 0; }, std::chrono::seconds(30));
}

bool ScsiDebugDisk::Set(const char* parameter, const std::string& value) const
{
    return WriteSysfs(std::string(kDriver) + "/" + parameter, value);
}

std::unique_ptr<platform::ScsiDisk> ScsiDebugDisk::Open() const
{
    platform::LinuxScsiTransport transport;
    int error = 0;
    return transport.Open(m_sg, error);
}

// Walks the first adapter's tree for a scsi_generic folder. Its first entry names the sg node
// under /dev, and the folder's parent is the unit. The search ends at that first entry, returning
// whether the node exists yet, so WaitUntil keeps calling until it does.
bool ScsiDebugDisk::FindUnit()
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(std::string(kDriver) + "/adapter0", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename() != "scsi_generic")
            continue;
        for (const fs::directory_entry& sg : fs::directory_iterator(it->path(), error)) {
            m_sg = "/dev/" + sg.path().filename().string();
            m_unit = it->path().parent_path().string();
            return fs::exists(m_sg);
        }
    }
    return false;
}

} // namespace vm
