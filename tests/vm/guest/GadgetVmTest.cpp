// One of the maker's drives on the bus, played by this machine through a
// USB gadget (see GadgetDrive.h): the drive code finds it by the maker's ids
// and reads the lock state and the unit index through the vendor commands,
// which cross SG_IO, the SCSI layer, usb-storage and the USB bus.
#include "GadgetDrive.h"
#include "VmSupport.h"

#include "drives/CorvidDrive.h"
#include "drives/DriveMgr.h"
#include "drives/ScsiCommands.h"
#include "platform/PlatformBackend.h"
#include "platform/SystemClock.h"

#include <gtest/gtest.h>

namespace {

const char* const kDiskId = R"(USBSTOR\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\GADGET77&0)";
const char* const kUsbId = R"(USB\VID_F1A0&PID_1234\GADGET77)";

class VmGadgetDrive : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_gadget.Start(error)) << error;
        ASSERT_TRUE(vm::WaitUntil([] { return vm::PresentDisk(kDiskId).has_value(); }, std::chrono::seconds(30)))
            << "the gadget's disk did not appear";
        std::string backendError;
        m_backend = platform::CreatePlatformBackend(platform::DeviceBackend::Linux, {}, backendError);
        ASSERT_TRUE(m_backend) << backendError;
    }
    void TearDown() override
    {
        DriveMgr::DeleteInstance();
        m_gadget.Stop();
        EXPECT_TRUE(vm::WaitUntil([] { return !vm::PresentDisk(kDiskId); }, std::chrono::seconds(20)));
    }

    static platform::SimDriveState LockedDrive()
    {
        platform::SimDriveState drive;
        drive.product = "TRAVELKIN";
        drive.serialNumber = "QV-GADGET77";
        drive.blockCount = 2048;
        drive.encryption.supported = true;
        drive.encryption.lockState = platform::SimLockState::Locked;
        drive.encryption.keyResetValue = {0xDE, 0xAD, 0xBE, 0xEF};
        drive.enclosureUnitCount = 2;
        drive.unitIndex = 1;
        return drive;
    }

    vm::GadgetDrive m_gadget{vm::GadgetUsbIds{}, LockedDrive()};
    std::unique_ptr<platform::PlatformBackend> m_backend;
};

TEST_F(VmGadgetDrive, MakersDriveIsFoundLockedAndFiledUnderItsUnit)
{
    const auto disk = vm::PresentDisk(kDiskId);
    ASSERT_TRUE(disk);
    const CorvidDrive drive(*m_backend, disk->instanceId, disk->devicePath, disk->handle);
    EXPECT_EQ(drive.GetParentDeviceId(), kUsbId);
    EXPECT_EQ(drive.GetProductId(), 0x1234u);
    EXPECT_EQ(drive.GetSecurityState(), DriveSecurityState::Locked);
    EXPECT_EQ(drive.GetUnitSuffix(), "-1");
    EXPECT_EQ(drive.GetSerialKey(), "GADGET77");

    // The retrying form of the status read hands the whole reply back.
    int error = 0;
    const auto open = m_backend->Transport().Open(disk->devicePath, error);
    ASSERT_TRUE(open) << "errno " << error;
    platform::SystemClock clock;
    ScsiCommands commands(*open, clock);
    scsi::EncryptionStatus status{};
    const CommandResult read = commands.ReadEncryptionStatus(status);
    ASSERT_TRUE(read.Ok()) << read.transport.Describe();
    EXPECT_EQ(status.securityState, 0x01);
    EXPECT_EQ(status.keyResetValue, (std::array<uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));

    DriveMgr::CreateInstance({R"(USBSTOR\DISK&VEN_QV&PROD_TRAVELKIN)"}, *m_backend);
    std::vector<std::string> keys;
    DriveMgr::Instance().GetDriveKeys(keys);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "GADGET77-1"), keys.end());
    DriveMgr::Instance().SetCurrentDrive("GADGET77-1");
    EXPECT_TRUE(DriveMgr::Instance().IsDriveLocked());
    EXPECT_FALSE(DriveMgr::Instance().IsDriveLockedOut());
}

} // namespace
