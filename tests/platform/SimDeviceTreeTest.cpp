// The simulated system built from scenario files: the tree it shows, its
// volumes, devices coming and going, and the scenario format's errors.

#include "platform/PlatformBackend.h"
#include "platform/sim/SimScenario.h"

#include "support/Scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

using namespace platform;
using testing_support::kScenarioFolder;
using testing_support::LoadScenario;
using testing_support::ParseScenario;

namespace {

// Enumerating through Devices() counts as a scan. A failed enumeration is only a non-fatal
// expectation, so the caller still gets whatever nodes were filled in. The tests rely on parents
// coming before their children.
std::vector<DeviceNode> Scan(SimBackend& backend)
{
    std::vector<DeviceNode> nodes;
    EXPECT_TRUE(backend.Devices().EnumerateDevices(nodes));
    return nodes;
}

// The ids keep the enumeration order, so comparing two lists also checks that order.
std::vector<std::string> Ids(const std::vector<DeviceNode>& nodes)
{
    std::vector<std::string> ids;
    for (const DeviceNode& node : nodes)
        ids.push_back(node.instanceId);
    return ids;
}

// Turns a drive's scenario name into its device path through the tree and opens that path through
// the transport. The error code is dropped: only whether a handle came back matters.
bool Opens(SimBackend& backend, const std::string& disk)
{
    int error = 0;
    return backend.Transport().Open(backend.Tree().DevicePathOf(disk), error) != nullptr;
}

} // namespace

// Every .scn file in the scenario folder must load, carry a non-empty title and show at least one
// node. SCOPED_TRACE adds the file name to any failure.
TEST(SimScenario, EveryExampleLoadsAndSaysWhatItIs)
{
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kScenarioFolder)) {
        if (entry.path().extension() != ".scn")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        std::unique_ptr<SimBackend> backend = LoadScenario(entry.path().filename().string());
        ASSERT_NE(backend, nullptr);
        EXPECT_FALSE(backend->Title().empty());
        EXPECT_FALSE(Scan(*backend).empty());
    }
    // A wrong or empty folder would pass the loop without checking anything, so a minimum file
    // count is required.
    EXPECT_GE(files, 14);
}

// normal.scn gives a hub, then a USB device under it, then its disk. Each child's parentHandle
// equals the handle of the node before it. The disk id is built from vendor, product and revision
// plus the USB serial, ending in "&0", which carries the LUN as the lun=2 case later shows.
TEST(SimScenario, NormalDriveBehindHub)
{
    std::unique_ptr<SimBackend> backend = LoadScenario("normal.scn");
    const std::vector<DeviceNode> nodes = Scan(*backend);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].kind, DeviceNodeKind::UsbHub);
    EXPECT_EQ(nodes[0].service, "USBHUB3");
    EXPECT_EQ(nodes[1].instanceId, "USB\\VID_F1A0&PID_2001\\NA8E00A1B2");
    EXPECT_EQ(nodes[1].service, "USBSTOR");
    EXPECT_EQ(nodes[1].parentHandle, nodes[0].handle);
    EXPECT_EQ(nodes[2].instanceId, "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\NA8E00A1B2&0");
    EXPECT_EQ(nodes[2].parentHandle, nodes[1].handle);
    EXPECT_EQ(nodes[2].service, "disk");

    const std::vector<DeviceNode> disks = backend->Devices().PresentDisks();
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].devicePath, backend->Tree().DevicePathOf("tk"));
    EXPECT_TRUE(Opens(*backend, "tk"));
    EXPECT_EQ(backend->Volumes().MountPointsOf(disks[0]),
              (std::vector<std::string>{"/media/sim/TRAVELKIN", "/media/sim/TK BACKUP"}));
    const std::optional<DeviceNode> parent = backend->Devices().FindParent(disks[0]);
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(parent->instanceId, nodes[1].instanceId);
    // The drive's own serial number is set apart from the USB serial in the instance ids.
    EXPECT_EQ(backend->Tree().Drive("tk")->State().serialNumber, "QV-ABC123");
}

// A composite device is served by usbccgp and lists one node per interface, MI_00 and MI_01. Only
// the id prefixes are checked because the rest is generated. No disk is present, and FindNode
// finds the node again by its handle.
TEST(SimScenario, CompositeDeviceShowsItsInterfaces)
{
    std::unique_ptr<SimBackend> backend = LoadScenario("no-disk.scn");
    const std::vector<DeviceNode> nodes = Scan(*backend);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].instanceId, "USB\\VID_F1A0&PID_5000\\5156313233343536");
    EXPECT_EQ(nodes[0].service, "usbccgp");
    EXPECT_EQ(nodes[1].instanceId.rfind("USB\\VID_F1A0&PID_5000&MI_00\\", 0), 0u) << nodes[1].instanceId;
    EXPECT_EQ(nodes[2].instanceId.rfind("USB\\VID_F1A0&PID_5000&MI_01\\", 0), 0u) << nodes[2].instanceId;
    EXPECT_TRUE(backend->Devices().PresentDisks().empty());
    EXPECT_EQ(backend->Devices().FindNode(nodes[2].handle)->instanceId, nodes[2].instanceId);
}

// The scenario swaps the drive between scans: SAME0001 (tk1) shows at the first scan and SAME0002
// (tk2) at the second. The handle opened on tk1 stops working once its device is gone.
TEST(SimScenario, DevicesLeaveAndArriveByScan)
{
    std::unique_ptr<SimBackend> backend = LoadScenario("replaced-between-scans.scn");
    // Before any scan the tree looks as it will at the first.
    ASSERT_EQ(backend->Devices().PresentDisks().size(), 1u);
    EXPECT_EQ(backend->Devices().PresentDisks()[0].devicePath, backend->Tree().DevicePathOf("tk1"));

    const std::vector<std::string> first = Ids(Scan(*backend));
    EXPECT_EQ(first, (std::vector<std::string>{"USB\\VID_F1A0&PID_2001\\SAME0001",
                                               "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\SAME0001&0"}));
    EXPECT_TRUE(Opens(*backend, "tk1"));

    const std::vector<std::string> second = Ids(Scan(*backend));
    EXPECT_EQ(second, (std::vector<std::string>{"USB\\VID_F1A0&PID_2001\\SAME0002",
                                                "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\SAME0002&0"}));
    EXPECT_FALSE(Opens(*backend, "tk1")) << "a drive that left no longer answers";
    EXPECT_TRUE(Opens(*backend, "tk2"));
    // Only EnumerateDevices calls count as scans: the two PresentDisks calls above do not raise
    // the count past 2.
    EXPECT_EQ(backend->Tree().Scans(), 2u);
}

// In the scenario, opcode=12 is read as hexadecimal (as opcode=25 becomes 0x25 below), so the
// INQUIRY triggers the removal. The removal takes the USB device d along with disk x, and only hub
// h stays in the tree.
TEST(SimScenario, DriveUnpluggedDuringACommandTakesItsDeviceAlong)
{
    std::unique_ptr<SimBackend> backend = ParseScenario("hub h\n"
                                                        "device d vid=F1A0 pid=2001 serial=S1 parent=h\n"
                                                        "disk x device=d\n"
                                                        "fault x kind=removal opcode=12\n");
    const std::vector<DeviceNode> before = backend->Devices().PresentDisks();
    ASSERT_EQ(before.size(), 1u);
    int error = 0;
    std::unique_ptr<ScsiDisk> disk = backend->Transport().Open(before[0].devicePath, error);
    ASSERT_NE(disk, nullptr);
    // A standard INQUIRY with an allocation length of 36, which matches the reply buffer.
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t data[36];
    const ScsiResult result = disk->Send({ScsiDirection::FromDevice, inquiry, data, 1000});
    EXPECT_TRUE(result.deviceGone);

    EXPECT_FALSE(backend->Devices().FindNode(before[0].handle).has_value());
    EXPECT_TRUE(backend->Devices().PresentDisks().empty());
    EXPECT_EQ(Scan(*backend).size(), 1u) << "only the hub is left";
    EXPECT_FALSE(Opens(*backend, "x"));
}

TEST(SimScenario, UnplugPlugAndSwitchingADeviceOff)
{
    std::unique_ptr<SimBackend> backend = LoadScenario("normal.scn");
    SimDeviceTree& tree = backend->Tree();

    // Unplugging the hub removes every node beneath it. Plugging it back restores the same names,
    // so "tk" opens again.
    tree.Unplug("hub");
    EXPECT_TRUE(Scan(*backend).empty()) << "everything behind the hub goes with it";
    EXPECT_FALSE(Opens(*backend, "tk"));
    tree.Plug("hub");
    EXPECT_EQ(Scan(*backend).size(), 3u);
    EXPECT_TRUE(Opens(*backend, "tk"));

    const std::string id = "USB\\VID_F1A0&PID_2001\\NA8E00A1B2";
    // Disabling a device by its instance id keeps the hub and the device node (2 nodes) but drops
    // the disk. Re-enabling brings the disk back, and each request is recorded as "disable <id>"
    // or "enable <id>", in order.
    ASSERT_TRUE(backend->Devices().SetDeviceEnabled(id, false));
    const std::vector<DeviceNode> off = Scan(*backend);
    EXPECT_EQ(off.size(), 2u) << "the device stays, its disk goes";
    EXPECT_TRUE(backend->Devices().PresentDisks().empty());
    EXPECT_FALSE(Opens(*backend, "tk"));
    ASSERT_TRUE(backend->Devices().SetDeviceEnabled(id, true));
    EXPECT_EQ(backend->Devices().PresentDisks().size(), 1u);
    EXPECT_TRUE(Opens(*backend, "tk"));
    EXPECT_EQ(tree.EnableRequests(), (std::vector<std::string>{"disable " + id, "enable " + id}));

    // errno is cleared first, so a value left over from an earlier call cannot make the ENODEV
    // check pass.
    errno = 0;
    EXPECT_FALSE(backend->Devices().SetDeviceEnabled("USB\\VID_F1A0&PID_2001\\NOSUCH", false));
    EXPECT_EQ(errno, ENODEV);
}

// busy returns EBUSY and error=EPERM returns EPERM, and both stay mounted. free unmounts once, and
// a second unmount gives EINVAL, the same as a path that was never mounted. SimVolumes addresses
// volumes by their scenario name, while VolumeManager addresses them by mount point.
TEST(SimScenario, VolumesUnmountUnlessBusy)
{
    std::unique_ptr<SimBackend> backend = ParseScenario("device d vid=F1A0 pid=2001\n"
                                                        "disk x device=d\n"
                                                        "volume free disk=x path=/m/free\n"
                                                        "volume busy disk=x path=/m/busy busy\n"
                                                        "volume denied disk=x path=/m/denied error=EPERM\n");
    VolumeManager& volumes = backend->Volumes();
    EXPECT_TRUE(volumes.IsBusy("/m/busy"));
    EXPECT_FALSE(volumes.IsBusy("/m/free"));
    EXPECT_FALSE(volumes.IsBusy("/m/never"));
    EXPECT_EQ(volumes.Unmount("/m/busy"), EBUSY);
    EXPECT_EQ(volumes.Unmount("/m/denied"), EPERM);
    EXPECT_EQ(volumes.Unmount("/m/free"), 0);
    EXPECT_EQ(volumes.Unmount("/m/free"), EINVAL);
    EXPECT_EQ(volumes.Unmount("/m/never"), EINVAL);
    EXPECT_FALSE(backend->SimVolumes().IsMounted("free"));
    EXPECT_TRUE(backend->SimVolumes().IsMounted("busy"));
    backend->SimVolumes().SetBusy("busy", false);
    EXPECT_FALSE(volumes.IsBusy("/m/busy"));
    EXPECT_EQ(volumes.Unmount("/m/busy"), 0);
    // Only the volume whose unmount was refused with EPERM is still listed for the disk.
    EXPECT_EQ(volumes.MountPointsOf(backend->Devices().PresentDisks().at(0)), std::vector<std::string>{"/m/denied"});
}

TEST(SimScenario, ScenarioSettingsReachTheDrive)
{
    std::unique_ptr<SimBackend> backend =
        ParseScenario("device d vid=0x13fd pid=1617 serial=\"has blank\" uas\n"
                      "disk x device=d lun=2 vendor=\"QV Corp\" product=\"My Book\" revision=A1 serial=\"  QV-X  \" "
                      "lock=lockedout-alt units=2 unit=1 blocks=1000 blocksize=4096 inquiry-length=56 not-ready=2\n"
                      "fault x kind=sense opcode=25 key=3 asc=11 ascq=0 times=0\n");
    const std::vector<DeviceNode> nodes = Scan(*backend);
    ASSERT_EQ(nodes.size(), 2u);
    // A serial with a blank cannot name the device: the id gets a synthesized part.
    EXPECT_EQ(nodes[0].instanceId.rfind("USB\\VID_13FD&PID_1617\\6&", 0), 0u) << nodes[0].instanceId;
    EXPECT_EQ(nodes[0].service, "UASPStor");
    EXPECT_EQ(nodes[1].instanceId.rfind("SCSI\\DISK&VEN_QV_CORP&PROD_MY_BOOK&REV_A1\\6&", 0), 0u);
    EXPECT_EQ(nodes[1].instanceId.substr(nodes[1].instanceId.size() - 2), "&2");

    const SimDriveState state = backend->Tree().Drive("x")->State();
    // The drive's serial is stored as written, with its blanks intact.
    EXPECT_EQ(state.serialNumber, "  QV-X  ");
    // Setting lock= also marks encryption as supported.
    EXPECT_TRUE(state.encryption.supported);
    EXPECT_EQ(state.encryption.lockState, SimLockState::LockedOutAlt);
    EXPECT_EQ(state.enclosureUnitCount, 2);
    EXPECT_EQ(state.unitIndex, 1);
    EXPECT_EQ(state.blockCount, 1000u);
    EXPECT_EQ(state.blockSize, 4096u);
    EXPECT_EQ(state.standardInquiryLength, 56u);
    EXPECT_EQ(state.notReadyBecomingReady, 2u);
    ASSERT_EQ(state.faults.size(), 1u);
    EXPECT_EQ(state.faults[0].kind, SimFaultKind::Sense);
    // The fault's opcode and asc are read as hexadecimal (25 becomes 0x25, 11 becomes 0x11), and
    // times=0 is stored unchanged.
    EXPECT_EQ(state.faults[0].opcode, std::optional<uint8_t>(0x25));
    EXPECT_EQ(state.faults[0].senseKey, 3);
    EXPECT_EQ(state.faults[0].asc, 0x11);
    EXPECT_EQ(state.faults[0].times, 0u);
}

TEST(SimScenario, MistakesAreReportedWithTheirLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"frobnicate x", "test.scn:1: unknown keyword \"frobnicate\""},
        {"# comment\n\ndevice d vid=F1A0", "test.scn:3: a device needs vid= and pid="},
        {"device d vid=F1A0 pid=12345", "test.scn:1: \"pid=12345\" is not a four-digit hexadecimal id"},
        {"device d vid=F1A0 pid=1 colour=red", "test.scn:1: \"colour\" means nothing to \"device\""},
        {"device d vid=F1A0 pid=1 usb3", "test.scn:1: \"usb3\" means nothing to \"device\""},
        {"device d vid=F1A0 pid=1\ndevice d vid=F1A0 pid=2", "test.scn:2: the name \"d\" is empty or already taken"},
        {"device d vid=F1A0 pid=1\ndevice e vid=F1A0 pid=2 parent=d", "test.scn:2: the parent \"d\" is not a hub"},
        {"disk x device=nowhere", "test.scn:1: the device \"nowhere\" is not a USB device defined before"},
        {"device d vid=1 pid=1\ndisk x device=d lock=maybe", "test.scn:2: \"lock=maybe\" is none of"},
        {"device d vid=1 pid=1\ndisk x device=d lun=-1", "test.scn:2: \"lun=-1\" is not a number"},
        {"device d vid=1 pid=1\ndisk x device=d product=\"open", "test.scn:2: a quoted value is not closed"},
        {"volume v disk=x path=/m", "test.scn:1: a volume needs disk="},
        {"device d vid=1 pid=1\ndisk x device=d\nvolume v disk=x path=relative", "test.scn:3: the mount point"},
        {"fault x kind=removal", "test.scn:1: a fault needs the name of a disk"},
        {"device d vid=1 pid=1\ndisk x device=d\nfault x kind=melt", "test.scn:3: \"kind=melt\" is none of"},
        {"device d vid=1 pid=1 vid=2", "test.scn:1: \"vid\" is given twice"},
        {"hub", "test.scn:1: \"hub\" needs a name"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(ParseSimScenario(c.text, "test.scn", error), nullptr) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n -> " << error;
    }
    std::string error;
    // A file that cannot be read fails at load time, before any parsing.
    EXPECT_EQ(LoadSimScenario(kScenarioFolder / "no-such.scn", error), nullptr);
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

// CreatePlatformBackend chooses the implementation by kind. A Sim backend loads the given
// scenario, an empty path gives an empty tree, and a missing file fails with an error naming that
// file.
TEST(PlatformBackend, ChosenByKind)
{
    std::string error;
    std::unique_ptr<PlatformBackend> sim =
        CreatePlatformBackend(DeviceBackend::Sim, kScenarioFolder / "normal.scn", error);
    ASSERT_NE(sim, nullptr) << error;
    EXPECT_EQ(sim->Devices().PresentDisks().size(), 1u);
    // The simulated clock does not sleep.
    const auto before = sim->Time().Now();
    sim->Time().SleepMs(60000);
    EXPECT_EQ(sim->Time().Now() - before, std::chrono::milliseconds(60000));

    std::unique_ptr<PlatformBackend> empty = CreatePlatformBackend(DeviceBackend::Sim, {}, error);
    ASSERT_NE(empty, nullptr);
    std::vector<DeviceNode> nodes;
    EXPECT_TRUE(empty->Devices().EnumerateDevices(nodes));
    EXPECT_TRUE(nodes.empty());

    EXPECT_EQ(CreatePlatformBackend(DeviceBackend::Sim, kScenarioFolder / "missing.scn", error), nullptr);
    EXPECT_NE(error.find("missing.scn"), std::string::npos);

    // The real tree: whatever this machine has, it can be read, and a node
    // or id that is not there is not found.
    std::unique_ptr<PlatformBackend> real = CreatePlatformBackend(DeviceBackend::Linux, {}, error);
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(real->Devices().EnumerateDevices(nodes));
    EXPECT_FALSE(real->Devices().FindNode("/sys/devices/no-such-device").has_value());
    errno = 0;
    EXPECT_FALSE(real->Devices().SetDeviceEnabled("USB\\VID_F1A0&PID_2001\\NO-SUCH-DEVICE", false));
    EXPECT_EQ(errno, ENODEV);
    int openError = 0;
    EXPECT_EQ(real->Transport().Open("/dev/no-such-sg", openError), nullptr);
    EXPECT_EQ(openError, ENOENT);
}
