// The backend conformance suite against the simulation: one drive on a USB
// device behind a hub, with a mounted volume, told by its settings to be in
// the state each test asks for.
#include "conformance/BackendConformance.h"

#include "platform/sim/SimScenario.h"

#include <optional>

namespace {

using conformance::BackendConformance;
using platform::SimDriveState;
using platform::SimFault;
using platform::SimFaultKind;

// Disk "x" and volume "v" are the names Drive(), Open() and HoldVolume look up, and MountVolume
// repeats the volume's path, so a rename here must be followed there.
constexpr const char* kScenario = "hub h\n"
                                  "device d vid=F1A0 pid=2001 serial=CONF0001 parent=h\n"
                                  "disk x device=d\n"
                                  "volume v disk=x path=/media/conformance\n";

class SimRig : public conformance::BackendRig {
public:
    SimRig()
    {
        std::string error;
        // A failed parse leaves m_backend empty and puts the parser's error text into the test's
        // failure message.
        m_backend = platform::ParseSimScenario(kScenario, "conformance", error);
        EXPECT_TRUE(m_backend) << error;
    }

    platform::ScsiTransport& Transport() override { return m_backend->Transport(); }
    platform::DeviceTree& Tree() override { return m_backend->Devices(); }
    platform::VolumeManager& Volumes() override { return m_backend->Volumes(); }

    conformance::OpenScsiDisk DiskWithSenseIn(platform::SenseFormat format) override
    {
        // The drive refuses the vendor commands when it has no encryption;
        // a drive that reports in descriptor format is told so by a fault.
        Drive().Modify([format](SimDriveState& state) {
            // With no encryption the drive refuses the vendor status command; earlier faults are
            // cleared so a previous format's fault does not carry over into this disk.
            state.encryption.supported = false;
            state.faults.clear();
            if (format == platform::SenseFormat::Descriptor) {
                // Gives 05/20/00, the same key and codes the fixed-format refusal carries, so both
                // formats meet the same expectations.
                SimFault fault = SimFault::SenseError(0x05, 0x20, 0x00, {}, 0);
                fault.descriptorSense = true;
                state.faults.push_back(fault);
            }
        });
        return Open();
    }
    conformance::OpenScsiDisk DiskBecomingReady() override
    {
        // Set to 25, more than the ten retrying sends the suite expects to fail, so the retrying
        // send ends still not ready and readiness only arrives while the test polls.
        Drive().Modify([](SimDriveState& state) { state.notReadyBecomingReady = 25; });
        return Open();
    }
    conformance::OpenScsiDisk ReadyDisk() override { return Open(); }
    platform::ScsiResult SendWhileRemoving(conformance::OpenScsiDisk& disk,
                                           const platform::ScsiRequest& request) override
    {
        // The removal fault is queued before the send, so the very command sent next is the one
        // that meets the removal.
        Drive().Modify([](SimDriveState& state) { state.faults.push_back(SimFault::Of(SimFaultKind::Removal)); });
        return disk.disk->Send(request);
    }

    std::optional<conformance::SwitchableDisk> UsbDiskToSwitch() override
    {
        // These ids follow the scenario's vid, pid and serial; the disk id has to match what the
        // simulated tree reports for disk x.
        return conformance::SwitchableDisk{R"(USB\VID_F1A0&PID_2001\CONF0001)",
                                           R"(USBSTOR\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\CONF0001&0)"};
    }

    std::optional<conformance::MountedVolume> MountVolume() override
    {
        const std::vector<platform::DeviceNode> disks = m_backend->Devices().PresentDisks();
        // Anything other than one present disk gives nothing, and the volume test then skips.
        if (disks.size() != 1)
            return std::nullopt;
        return conformance::MountedVolume{disks[0], "/media/conformance"};
    }
    void HoldVolume(bool held) override { m_backend->SimVolumes().SetBusy("v", held); }

private:
    platform::SimScsiDrive& Drive() { return *m_backend->Tree().Drive("x"); }
    conformance::OpenScsiDisk Open()
    {
        conformance::OpenScsiDisk open;
        open.devicePath = m_backend->Tree().DevicePathOf("x");
        int error = 0;
        // The open error is not kept; a failed open leaves the disk empty, which each test catches
        // with its ASSERT_TRUE(open.disk).
        open.disk = m_backend->Transport().Open(open.devicePath, error);
        return open;
    }

    std::unique_ptr<platform::SimBackend> m_backend;
};

INSTANTIATE_TEST_SUITE_P(Sim, BackendConformance,
                         testing::Values(conformance::RigMaker{
                             "Sim", [] { return std::unique_ptr<conformance::BackendRig>(new SimRig); }}),
                         conformance::RigName);

} // namespace
