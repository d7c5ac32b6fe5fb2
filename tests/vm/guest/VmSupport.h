// Small helpers of the guest tests: sysfs reads, waiting for the kernel, and
// a disk wrapper that keeps every command the drive code sends.
#pragma once

#include "platform/DeviceTree.h"
#include "platform/ScsiDisk.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vm {

// True inside the test machine (its kernel command line names the disks).
bool InTestMachine();

// The attribute's text without the trailing newline; empty when unreadable.
std::string ReadSysfs(const std::string& path);
// Writes the text; false (errno set) when the kernel refuses it.
[[nodiscard]] bool WriteSysfs(const std::string& path, const std::string& text);

// Polls every 50 ms until the condition holds or the time is up.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Runs a shell command line through busybox; its exit status.
int RunShell(const std::string& command);

// The present disk with this instance id, as the Linux device tree sees it.
std::optional<platform::DeviceNode> PresentDisk(const std::string& instanceId);

// "/dev/sdb" for a block device named "8:16".
std::string BlockDeviceNode(const std::string& majorMinor);

// "KK/AA/QQ" of a result's sense data.
std::string SenseText(const platform::ScsiResult& result);

// A CDB of up to 16 bytes.
std::vector<uint8_t> Cdb(std::initializer_list<uint8_t> bytes);

struct SentCommand {
    std::vector<uint8_t> cdb;
    platform::ScsiResult result;
};

// Passes every command on to the real disk and keeps what was sent and what
// came back, so a test sees how many sends the drive code made.
class RecordingDisk : public platform::ScsiDisk {
public:
    explicit RecordingDisk(platform::ScsiDisk& disk) : m_disk(disk) {}
    platform::ScsiResult Send(const platform::ScsiRequest& request) override;
    const std::vector<SentCommand>& Sent() const { return m_sent; }
    void Clear() { m_sent.clear(); }

private:
    platform::ScsiDisk& m_disk;
    std::vector<SentCommand> m_sent;
};

// Writes one primary partition over the whole disk ("/dev/sdb"), makes the
// kernel read it again.
[[nodiscard]] bool WritePartitionTable(const std::string& device, uint64_t sectors);
// Partitions the disk with this instance id afresh, makes an ext2 file
// system on the partition and mounts it; empty, or what went wrong.
[[nodiscard]] std::string MountNewPartition(const std::string& diskId, const std::string& mountPoint);

} // namespace vm
