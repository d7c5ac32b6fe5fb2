// Re-initialising a USB disk for real: the drive code wipes the three areas,
// writes the MBR layout with libfdisk, waits for the kernel's partition node
// and runs mkntfs on it; the guest's kernel (sysfs) and ntfslabel check
// the result, and the automount rule is gone afterwards.
#include "VmMachine.h"
#include "VmSupport.h"

#include "drives/CorvidDrive.h"
#include "platform/PlatformBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(VmReinit, BlankDiskGetsOneNtfsVolumeWithTheLabel)
{
    if (::access("/sbin/mkntfs", X_OK) != 0 || ::access("/sbin/ntfslabel", X_OK) != 0)
        GTEST_SKIP() << "ntfs-3g's tools were not put into the machine (ntfs-3g missing on the host)";
    std::string error;
    const std::unique_ptr<platform::PlatformBackend> backend =
        platform::CreatePlatformBackend(platform::DeviceBackend::Linux, {}, error);
    ASSERT_NE(backend, nullptr) << error;
    const vm::VmDisk& expected = vm::DiskNamed("blank");
    const auto node = vm::PresentDisk(expected.diskId);
    ASSERT_TRUE(node);
    CorvidDrive drive(*backend, node->instanceId, node->devicePath, node->handle);

    ASSERT_EQ(drive.PartitionAndFormat("QV Travelkin", true), EraseResult::Ok);

    const std::string disk = vm::BlockDeviceNode(node->blockDevices.at(0));
    const std::string name = std::filesystem::path(disk).filename().string();
    const uint64_t blocks = std::stoull(vm::ReadSysfs("/sys/class/block/" + name + "/size"));
    EXPECT_EQ(blocks, uint64_t{expected.sizeMiB} * 2048);
    const std::string part = "/sys/class/block/" + name + "/" + name + "1";
    EXPECT_EQ(vm::ReadSysfs(part + "/start"), "2048");
    EXPECT_EQ(vm::ReadSysfs(part + "/size"), std::to_string(blocks - 2048));
    EXPECT_FALSE(std::filesystem::exists("/sys/class/block/" + name + "/" + name + "2"));
    // ntfs-3g's label reader opens the volume on its own.
    ASSERT_EQ(vm::RunShell("/sbin/ntfslabel " + disk + "1 > /tmp/label.txt"), 0);
    std::ifstream in("/tmp/label.txt");
    std::string label;
    std::getline(in, label);
    EXPECT_EQ(label, "QV Travelkin");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty("/run/udev/rules.d", ec) || ec);
}

} // namespace
