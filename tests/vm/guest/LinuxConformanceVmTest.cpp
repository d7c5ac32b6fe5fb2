// The backend conformance suite (tests/conformance) against the Linux
// backend: scsi_debug plays the disk whose answers a test needs, qemu's
// plain usb-storage disk is switched off and on, and an ext2 partition on
// the bulk-only disk is the volume.
#include "ScsiDebugDisk.h"
#include "VmMachine.h"
#include "VmSupport.h"

#include "conformance/BackendConformance.h"
#include "platform/PlatformBackend.h"

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using conformance::BackendConformance;

constexpr const char* kMountPoint = "/tmp/qv conformance";

// Gives the conformance suite the Linux backend's transport, device tree and volumes, with
// scsi_debug disks, the machine's plain disk to switch and the travel disk's new partition to
// mount.
class LinuxRig : public conformance::BackendRig {
public:
    LinuxRig()
    {
        std::string error;
        m_backend = platform::CreatePlatformBackend(platform::DeviceBackend::Linux, {}, error);
        EXPECT_TRUE(m_backend) << error;
    }
    ~LinuxRig() override
    {
        // The held file is closed before unmounting, since an open file on the volume makes
        // umount2 without flags fail as busy.
        HoldVolume(false);
        if (m_mounted)
            (void)::umount2(kMountPoint, 0);
    }
    LinuxRig(const LinuxRig&) = delete;
    LinuxRig& operator=(const LinuxRig&) = delete;

    platform::ScsiTransport& Transport() override { return m_backend->Transport(); }
    platform::DeviceTree& Tree() override { return m_backend->Devices(); }
    platform::VolumeManager& Volumes() override { return m_backend->Volumes(); }

    conformance::OpenScsiDisk DiskWithSenseIn(platform::SenseFormat format) override
    {
        // Reuses an already loaded scsi_debug and only loads one with default options when none is
        // loaded.
        if (!m_debug)
            Load("");
        // dsense=1 makes scsi_debug answer with descriptor-format sense and 0 with fixed format; a
        // failed write gives back an empty disk.
        if (!m_debug->Set("dsense", format == platform::SenseFormat::Descriptor ? "1" : "0"))
            return {};
        return Open();
    }
    conformance::OpenScsiDisk DiskBecomingReady() override
    {
        // tur_ms_to_ready=4000 keeps the unit answering not ready for four seconds after it
        // appears.
        Load("tur_ms_to_ready=4000");
        return Open();
    }
    conformance::OpenScsiDisk ReadyDisk() override
    {
        Load("");
        return Open();
    }
    platform::ScsiResult SendWhileRemoving(conformance::OpenScsiDisk& disk,
                                           const platform::ScsiRequest& request) override
    {
        // Every answer now takes a second (the delay counts jiffies, 250 a
        // second); the unit is deleted while the command waits for it.
        EXPECT_TRUE(m_debug->Set("delay", "250"));
        std::future<platform::ScsiResult> pending =
            std::async(std::launch::async, [&] { return disk.disk->Send(request); });
        // The 300 ms wait lets the command reach the unit and begin its one-second delay before
        // the unit is deleted under it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(vm::WriteSysfs(m_debug->UnitDir() + "/delete", "1")) << "errno " << errno;
        return pending.get();
    }

    std::optional<conformance::SwitchableDisk> UsbDiskToSwitch() override
    {
        const vm::VmDisk& plain = vm::DiskNamed("plain");
        return conformance::SwitchableDisk{plain.usbDeviceId, plain.diskId};
    }

    std::optional<conformance::MountedVolume> MountVolume() override
    {
        const vm::VmDisk& travel = vm::DiskNamed("travel");
        // An empty string means the partition was made and mounted; m_mounted then tells the
        // destructor to unmount it.
        const std::string failed = vm::MountNewPartition(travel.diskId, kMountPoint);
        EXPECT_TRUE(failed.empty()) << failed;
        if (!failed.empty())
            return std::nullopt;
        m_mounted = true;
        const auto disk = vm::PresentDisk(travel.diskId);
        if (!disk)
            return std::nullopt;
        return conformance::MountedVolume{*disk, kMountPoint};
    }
    void HoldVolume(bool held) override
    {
        // Holding creates the file if needed and keeps it open; a repeated call with the same
        // value does nothing.
        if (held && m_held < 0)
            m_held = ::open((std::string(kMountPoint) + "/held").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (!held && m_held >= 0)
            ::close(std::exchange(m_held, -1));
    }

private:
    void Load(const std::string& options)
    {
        // Resetting first lets the old instance's destructor unload the module before the new
        // options are loaded.
        m_debug.reset();
        m_debug = std::make_unique<vm::ScsiDebugDisk>(options);
        const std::unique_ptr<platform::ScsiDisk> disk = m_debug->Ready() ? m_debug->Open() : nullptr;
        if (!disk)
            return;
        // The first command after the disk appeared meets the power-on unit
        // attention, which the simulated drive has no part of.
        platform::ScsiRequest request;
        const uint8_t testUnitReady[6] = {};
        request.cdb = testUnitReady;
        request.timeoutMs = 5000;
        const platform::ScsiResult first = disk->Send(request);
        // Sense key 06 with code 29 is the power-on unit attention; taking it here keeps it out of
        // the test's own commands.
        EXPECT_EQ(vm::SenseText(first).substr(0, 5), "06/29") << first.Describe();
    }
    conformance::OpenScsiDisk Open()
    {
        // A disk whose sg node was never found gives an empty OpenScsiDisk.
        if (!m_debug->Ready())
            return {};
        conformance::OpenScsiDisk open;
        open.devicePath = m_debug->SgPath();
        open.disk = m_debug->Open();
        return open;
    }

    std::unique_ptr<platform::PlatformBackend> m_backend;
    std::unique_ptr<vm::ScsiDebugDisk> m_debug;
    bool m_mounted = false;
    int m_held = -1;
};

// Runs every BackendConformance test against a fresh LinuxRig under the name Linux.
INSTANTIATE_TEST_SUITE_P(Linux, BackendConformance,
                         testing::Values(conformance::RigMaker{
                             "Linux", [] { return std::unique_ptr<conformance::BackendRig>(new LinuxRig); }}),
                         conformance::RigName);

} // namespace
