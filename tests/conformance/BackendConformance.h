// The behaviours of a device backend that the drive code relies on, written
// once and run against every backend: the simulation in the ordinary test
// programs, the Linux backend inside the test machine (tests/vm). Each
// backend brings a rig that puts its disks into the state a test asks for by
// its own means (a simulated drive's settings, scsi_debug's parameters, a
// qemu disk, a mounted file system); the tests then look only through the
// platform interfaces, so the simulation cannot drift from the real system
// without one of them failing.
//
// A program runs the tests by instantiating the suite with its rigs:
//   INSTANTIATE_TEST_SUITE_P(Sim, BackendConformance,
//                            testing::Values(conformance::RigMaker{"Sim", &MakeSimRig}),
//                            conformance::RigName);
#pragma once

#include "platform/DeviceTree.h"
#include "platform/ScsiDisk.h"
#include "platform/ScsiTransport.h"
#include "platform/VolumeManager.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace conformance {

// A disk opened for SCSI commands and the path it was opened by.
struct OpenScsiDisk {
    std::unique_ptr<platform::ScsiDisk> disk;
    std::string devicePath;
};

// A USB device with one disk behind it, by the ids the product tables use.
struct SwitchableDisk {
    std::string usbDeviceId;
    std::string diskId;
};

// One file system mounted from a disk of the tree.
struct MountedVolume {
    platform::DeviceNode disk;
    std::string mountPoint;
};

class BackendRig {
public:
    virtual ~BackendRig() = default;

    virtual platform::ScsiTransport& Transport() = 0;
    virtual platform::DeviceTree& Tree() = 0;
    virtual platform::VolumeManager& Volumes() = 0;

    // A ready disk that refuses a command it does not know with ILLEGAL
    // REQUEST 20/00 in the given sense format (fixed or descriptor).
    virtual OpenScsiDisk DiskWithSenseIn(platform::SenseFormat format) = 0;
    // A disk that has just been switched on: TEST UNIT READY answers NOT
    // READY 04/01 (becoming ready) for more than kMaxRetryingSends commands
    // or a few seconds, then GOOD. Any power-on unit attention is taken.
    virtual OpenScsiDisk DiskBecomingReady() = 0;
    // A ready disk, power-on unit attention taken.
    virtual OpenScsiDisk ReadyDisk() = 0;
    // Sends the request on the disk and takes the disk away (unplugged,
    // deleted) while the command is on the wire; what the send came back with.
    virtual platform::ScsiResult SendWhileRemoving(OpenScsiDisk& disk, const platform::ScsiRequest& request) = 0;

    // A USB device of the tree that can be switched off and on, with its disk.
    virtual std::optional<SwitchableDisk> UsbDiskToSwitch() = 0;

    // A file system mounted from a disk of the tree; nothing when the
    // backend cannot make one here.
    virtual std::optional<MountedVolume> MountVolume() = 0;
    // Something keeps the volume in use (an open file on it), or lets it go.
    virtual void HoldVolume(bool held) = 0;
};

struct RigMaker {
    std::string name;
    std::function<std::unique_ptr<BackendRig>()> make;
};

inline void PrintTo(const RigMaker& maker, std::ostream* out)
{
    *out << maker.name;
}

inline std::string RigName(const testing::TestParamInfo<RigMaker>& info)
{
    return info.param.name;
}

class BackendConformance : public testing::TestWithParam<RigMaker> {
protected:
    void SetUp() override
    {
        m_rig = GetParam().make();
        ASSERT_TRUE(m_rig);
    }
    void TearDown() override { m_rig.reset(); }

    BackendRig& Rig() { return *m_rig; }

private:
    std::unique_ptr<BackendRig> m_rig;
};

// Polls every 20 ms until the condition holds or the time is up. The real
// system changes its devices some time after being asked; the simulation at
// once, which passes on the first look.
[[nodiscard]] bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace conformance
