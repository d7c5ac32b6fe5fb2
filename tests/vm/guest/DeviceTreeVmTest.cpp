// The Linux device tree (libudev over the guest's sysfs, no udev daemon)
// against qemu's USB disks: the ids the product tables match, parents, sg
// nodes and block devices, and a device taken off the bus and brought back.
#include "VmMachine.h"
#include "VmSupport.h"

#include "drives/CorvidDrive.h"
#include "platform/PlatformBackend.h"
#include "platform/linux/LinuxDeviceTree.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using platform::DeviceNode;
using platform::DeviceNodeKind;

const DeviceNode* NodeWithHandle(const std::vector<DeviceNode>& nodes, const std::string& handle)
{
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceNode& n) { return n.handle == handle; });
    return it == nodes.end() ? nullptr : &*it;
}

TEST(VmDeviceTree, EveryUsbDiskHasTheTablesIdsItsSgNodeAndItsBlockDevice)
{
    platform::LinuxDeviceTree tree;
    std::vector<DeviceNode> nodes;
    ASSERT_TRUE(tree.EnumerateDevices(nodes));
    const std::vector<DeviceNode> disks = tree.PresentDisks();
    ASSERT_EQ(disks.size(), vm::VmDisks().size());

    for (const vm::VmDisk& expected : vm::VmDisks()) {
        SCOPED_TRACE(expected.name);
        const auto disk = std::find_if(disks.begin(), disks.end(),
                                       [&](const DeviceNode& n) { return n.instanceId == expected.diskId; });
        ASSERT_NE(disk, disks.end()) << "no disk " << expected.diskId;
        EXPECT_EQ(disk->kind, DeviceNodeKind::Disk);

        // The device path is the sg node whose sysfs device is this unit.
        ASSERT_EQ(disk->devicePath.rfind("/dev/sg", 0), 0u) << disk->devicePath;
        const std::string sg = disk->devicePath.substr(5);
        EXPECT_EQ(std::filesystem::canonical("/sys/class/scsi_generic/" + sg + "/device").string(),
                  std::filesystem::canonical(disk->handle).string());
        ASSERT_TRUE(std::filesystem::exists(disk->devicePath));

        // One block device, the kernel's own number for it.
        ASSERT_EQ(disk->blockDevices.size(), 1u);
        const std::string block = vm::BlockDeviceNode(disk->blockDevices[0]);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(vm::ReadSysfs("/sys/block/" + block.substr(5) + "/dev"), disk->blockDevices[0]);

        const DeviceNode* usb = NodeWithHandle(nodes, disk->parentHandle);
        ASSERT_NE(usb, nullptr);
        EXPECT_EQ(usb->kind, DeviceNodeKind::UsbDevice);
        EXPECT_EQ(usb->instanceId, expected.usbDeviceId);
        EXPECT_EQ(usb->service, expected.bridge == vm::Bridge::UsbUas ? "UASPStor" : "USBSTOR");
    }
}

TEST(VmDeviceTree, DiskBehindTheHubHangsFromTheHubAndTheHubFromTheRootHub)
{
    platform::LinuxDeviceTree tree;
    const auto disk = vm::PresentDisk(vm::DiskNamed("hubdisk").diskId);
    ASSERT_TRUE(disk);
    const auto usb = tree.FindParent(*disk);
    ASSERT_TRUE(usb);
    const auto hub = tree.FindParent(*usb);
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->kind, DeviceNodeKind::UsbHub);
    EXPECT_EQ(hub->service, "USBHUB"); // qemu's hub is a USB 1.1 one
    EXPECT_EQ(hub->instanceId.rfind(R"(USB\VID_0409&PID_55AA\)", 0), 0u) << hub->instanceId;
    const auto root = tree.FindParent(*hub);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->kind, DeviceNodeKind::UsbHub);
    EXPECT_EQ(root->instanceId.rfind(R"(USB\ROOT_HUB20\)", 0), 0u) << root->instanceId;
    EXPECT_TRUE(root->parentHandle.empty());

    // A disk on a root port has the root hub as its USB device's parent.
    const auto direct = vm::PresentDisk(vm::DiskNamed("travel").diskId);
    ASSERT_TRUE(direct);
    const auto directUsb = tree.FindParent(*direct);
    ASSERT_TRUE(directUsb);
    const auto directHub = tree.FindParent(*directUsb);
    ASSERT_TRUE(directHub);
    EXPECT_EQ(directHub->instanceId.rfind(R"(USB\ROOT_HUB30\)", 0), 0u) << directHub->instanceId;
}

TEST(VmDeviceTree, DriveReadsItsProductIdFromItsUsbParent)
{
    std::string error;
    const auto backend = platform::CreatePlatformBackend(platform::DeviceBackend::Linux, {}, error);
    ASSERT_TRUE(backend) << error;
    for (const char* name : {"travel", "uas"}) {
        const vm::VmDisk& expected = vm::DiskNamed(name);
        const auto disk = vm::PresentDisk(expected.diskId);
        ASSERT_TRUE(disk) << name;
        const CorvidDrive drive(*backend, disk->instanceId, disk->devicePath, disk->handle);
        EXPECT_EQ(drive.GetParentDeviceId(), expected.usbDeviceId);
        EXPECT_EQ(drive.GetProductId(), expected.productId);
    }
}

TEST(VmDeviceTree, DeviceTakenOffTheBusLeavesTheTreeAndComesBackUnderItsIds)
{
    const vm::VmDisk& expected = vm::DiskNamed("plain");
    platform::LinuxDeviceTree tree;
    ASSERT_TRUE(vm::PresentDisk(expected.diskId));

    ASSERT_TRUE(tree.SetDeviceEnabled(expected.usbDeviceId, false)) << "errno " << errno;
    EXPECT_TRUE(vm::WaitUntil([&] { return !vm::PresentDisk(expected.diskId); }, std::chrono::seconds(10)));
    // The USB device itself stays, switched off; its storage interface is gone.
    std::vector<DeviceNode> nodes;
    ASSERT_TRUE(tree.EnumerateDevices(nodes));
    const auto usb = std::find_if(nodes.begin(), nodes.end(),
                                  [&](const DeviceNode& n) { return n.instanceId == expected.usbDeviceId; });
    ASSERT_NE(usb, nodes.end());
    EXPECT_EQ(usb->properties.at("authorized"), "0");

    ASSERT_TRUE(tree.SetDeviceEnabled(expected.usbDeviceId, true)) << "errno " << errno;
    EXPECT_TRUE(vm::WaitUntil(
        [&] {
            const auto disk = vm::PresentDisk(expected.diskId);
            return disk && !disk->blockDevices.empty();
        },
        std::chrono::seconds(30)));

    // A disk is no USB device: it has no switch of its own.
    errno = 0;
    EXPECT_FALSE(tree.SetDeviceEnabled(expected.diskId, false));
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_FALSE(tree.SetDeviceEnabled(R"(USB\VID_FFFF&PID_FFFF\NOSUCH)", false));
    EXPECT_EQ(errno, ENODEV);
}

} // namespace
