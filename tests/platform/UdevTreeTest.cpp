// The Linux device tree's nodes, built from saved udev views of USB disks
// (tests/data/udev): instance ids, services, parents, device paths and block
// devices, without any USB hardware.
#include "UdevRecording.h"
#include "platform/linux/UdevSnapshot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using platform::DeviceNode;
using platform::DeviceNodeKind;

namespace {

std::vector<DeviceNode> TreeOf(const std::string& file)
{
    const std::string text = testing_support::ReadFile(std::string(QV_TEST_DATA_DIR) + "/udev/" + file);
    return platform::BuildDeviceNodes(testing_support::ParseUdevRecording(text));
}

const DeviceNode* BySysname(const std::vector<DeviceNode>& nodes, const std::string& sysname)
{
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceNode& n) {
        const auto p = n.properties.find("sysname");
        return p != n.properties.end() && p->second == sysname;
    });
    return it == nodes.end() ? nullptr : &*it;
}

const DeviceNode* ByHandle(const std::vector<DeviceNode>& nodes, const std::string& handle)
{
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceNode& n) { return n.handle == handle; });
    return it == nodes.end() ? nullptr : &*it;
}

std::vector<std::string> ParentChain(const std::vector<DeviceNode>& nodes, const DeviceNode& start)
{
    std::vector<std::string> ids;
    for (const DeviceNode* at = &start; at != nullptr; at = ByHandle(nodes, at->parentHandle))
        ids.push_back(at->instanceId);
    return ids;
}

} // namespace

TEST(UdevTree, BulkOnlyDriveBehindHub)
{
    const std::vector<DeviceNode> nodes = TreeOf("usbstor-behind-hub.udev");
    // Root hub, external hub, the drive's USB device, its disk; the ATA disk
    // and the hubs' own interfaces are not nodes.
    ASSERT_EQ(nodes.size(), 4u);

    const DeviceNode* disk = BySysname(nodes, "6:0:0:0");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->kind, DeviceNodeKind::Disk);
    EXPECT_EQ(disk->instanceId, "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\NA8E00A1B2&0");
    EXPECT_EQ(disk->service, "disk");
    EXPECT_EQ(disk->devicePath, "/dev/sg1");
    EXPECT_EQ(disk->blockDevices, (std::vector<std::string>{"8:16", "8:17", "8:18"}));

    const std::vector<std::string> chain = ParentChain(nodes, *disk);
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[1], "USB\\VID_F1A0&PID_2001\\NA8E00A1B2");
    // The hub has no serial: it is named by the port it sits on.
    EXPECT_TRUE(std::regex_match(chain[2], std::regex(R"(USB\\VID_AB12&PID_0612\\6&[0-9A-F]{8}&0&1)"))) << chain[2];
    EXPECT_TRUE(std::regex_match(chain[3], std::regex(R"(USB\\ROOT_HUB30\\6&[0-9A-F]{8}&0&0)"))) << chain[3];

    const DeviceNode* device = BySysname(nodes, "2-1.4");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->kind, DeviceNodeKind::UsbDevice);
    EXPECT_EQ(device->service, "USBSTOR");
    const DeviceNode* hub = BySysname(nodes, "2-1");
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->kind, DeviceNodeKind::UsbHub);
    EXPECT_EQ(hub->service, "USBHUB3");
    EXPECT_EQ(BySysname(nodes, "usb2")->service, "USBHUB3");
    EXPECT_EQ(BySysname(nodes, "0:0:0:0"), nullptr) << "a SATA disk is none of the maker's USB drives";

    // Parents come before their children, as the scans expect.
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (size_t j = i + 1; j < nodes.size(); ++j)
            EXPECT_NE(nodes[i].parentHandle, nodes[j].handle);
    }
}

TEST(UdevTree, UasBridgeWithoutSerialAndWithoutSgNode)
{
    const std::vector<DeviceNode> nodes = TreeOf("uas-no-serial.udev");
    const DeviceNode* disk = BySysname(nodes, "7:0:0:0");
    const DeviceNode* device = BySysname(nodes, "4-2");
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(device, nullptr);
    // A UAS unit is enumerated under SCSI; blanks and the comma of the
    // inquiry fields become "_", the padding goes.
    const std::regex diskId(R"(SCSI\\DISK&VEN_QV_CORP&PROD_DESKHOLD__PRO&REV_2A03\\(6&[0-9A-F]{8}&0&2)&0)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(disk->instanceId, m, diskId)) << disk->instanceId;
    // The disk carries the synthesized part of its USB device.
    EXPECT_EQ(device->instanceId, "USB\\VID_F1A0&PID_2002\\" + m[1].str());
    EXPECT_EQ(device->service, "UASPStor");
    EXPECT_EQ(disk->parentHandle, device->handle);
    // Without the sg driver the block node is what commands go to.
    EXPECT_EQ(disk->devicePath, "/dev/sdc");
    EXPECT_EQ(disk->blockDevices, std::vector<std::string>{"8:32"});
}

TEST(UdevTree, CompositeDeviceWithDiskAndCdUnit)
{
    const std::vector<DeviceNode> nodes = TreeOf("composite-two-units.udev");
    const DeviceNode* device = BySysname(nodes, "1-3");
    const DeviceNode* storage = BySysname(nodes, "1-3:1.0");
    const DeviceNode* hid = BySysname(nodes, "1-3:1.1");
    const DeviceNode* disk = BySysname(nodes, "8:0:0:0");
    const DeviceNode* cd = BySysname(nodes, "8:0:0:1");
    ASSERT_TRUE(device && storage && hid && disk && cd);

    EXPECT_EQ(device->instanceId, "USB\\VID_F1A0&PID_2003\\5A3C0001");
    EXPECT_EQ(device->service, "usbccgp");
    EXPECT_TRUE(
        std::regex_match(storage->instanceId, std::regex(R"(USB\\VID_F1A0&PID_2003&MI_00\\6&[0-9A-F]{8}&0&0000)")))
        << storage->instanceId;
    EXPECT_EQ(storage->service, "USBSTOR");
    EXPECT_EQ(storage->kind, DeviceNodeKind::UsbInterface);
    EXPECT_EQ(hid->instanceId.substr(0, 28), "USB\\VID_F1A0&PID_2003&MI_01\\");
    EXPECT_EQ(hid->service, "usbhid");

    EXPECT_EQ(disk->instanceId, "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN_SECURE&REV_0107\\5A3C0001&0");
    EXPECT_EQ(disk->parentHandle, storage->handle) << "a composite device's units hang from their interface";
    EXPECT_EQ(cd->instanceId, "USBSTOR\\CDROM&VEN_QV&PROD_VIRTUAL_CD&REV_0107\\5A3C0001&1");
    EXPECT_EQ(cd->kind, DeviceNodeKind::CdRom);
    EXPECT_EQ(cd->devicePath, "/dev/sg3");
    EXPECT_TRUE(std::regex_match(BySysname(nodes, "usb1")->instanceId, std::regex(R"(USB\\ROOT_HUB20\\.+)")));
}

TEST(UdevTree, SynthesizedIdsDependOnTheSocketOnly)
{
    // The same recording read twice names every node the same; the same
    // bridge without serial on another port gets another id.
    const std::vector<DeviceNode> first = TreeOf("uas-no-serial.udev");
    const std::vector<DeviceNode> second = TreeOf("uas-no-serial.udev");
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].instanceId, second[i].instanceId);

    std::string text = testing_support::ReadFile(std::string(QV_TEST_DATA_DIR) + "/udev/uas-no-serial.udev");
    text = std::regex_replace(text, std::regex("4-2"), "4-3");
    const std::vector<DeviceNode> moved = platform::BuildDeviceNodes(testing_support::ParseUdevRecording(text));
    ASSERT_NE(BySysname(moved, "4-3"), nullptr);
    EXPECT_NE(BySysname(moved, "4-3")->instanceId, BySysname(first, "4-2")->instanceId);
    EXPECT_NE(BySysname(moved, "7:0:0:0")->instanceId, BySysname(first, "7:0:0:0")->instanceId);
}
