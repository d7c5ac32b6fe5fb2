// The storage driver's transfer limit raised for the maker's drives only,
// never lowered, with one warning per disk that refuses.
#include "drives/TransferSizeAdjustment.h"
#include "DriveSimSupport.h"

using namespace testing_support;

namespace {

// Three disks: two share a vendor id and one has another. The test expects the first raised, the
// second kept at the larger limit set for it, and the third left at 120 KiB.
TEST(TransferSizeAdjustment, MakersDrivesAreRaisedOthersLeftAlone)
{
    ScopedLog log;
    auto sim = ParseScenario("device a vid=F1A0 pid=2001 serial=A1\ndisk makers device=a\n"
                             "device b vid=F1A0 pid=2002 serial=B1\ndisk roomy device=b\n"
                             "device c vid=1234 pid=5678 serial=C1\ndisk other device=c vendor=OTHER product=DISK\n");
    ASSERT_NE(sim, nullptr);
    sim->Tree().Drive("roomy")->Modify([](platform::SimDriveState& s) { s.maxTransferBytes = 0x400000; });

    AddTransferSizeAdjustment(sim->Devices(), kMakerPrefixes);
    EXPECT_EQ(sim->Tree().Drive("makers")->State().maxTransferBytes, kMaximumTransferLength);
    EXPECT_EQ(sim->Tree().Drive("roomy")->State().maxTransferBytes, 0x400000u);
    EXPECT_EQ(sim->Tree().Drive("other")->State().maxTransferBytes, 120u * 1024);
    // Adjustments that succeed write nothing to the log.
    EXPECT_EQ(log.Lines().size(), 0u);
}

// Disks whose driver answers with the given errors.
class RefusingTree : public platform::DeviceTree {
public:
    // One driver answer per disk, in order; its size sets how many disks exist.
    std::vector<int> errors;
    bool EnumerateDevices(std::vector<platform::DeviceNode>& devices) override
    {
        devices = PresentDisks();
        return true;
    }
    std::vector<platform::DeviceNode> PresentDisks() override
    {
        std::vector<platform::DeviceNode> disks;
        for (size_t i = 0; i < errors.size(); ++i) {
            platform::DeviceNode disk;
            disk.kind = platform::DeviceNodeKind::Disk;
            // The handle ends in the disk's index, which RaiseTransferLimit reads back as a single
            // digit, so at most ten disks work.
            disk.handle = "/sys/disk" + std::to_string(i);
            disk.instanceId = "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\" + std::to_string(i);
            disks.push_back(disk);
        }
        return disks;
    }
    std::optional<platform::DeviceNode> FindNode(const std::string&) override { return std::nullopt; }
    bool SetDeviceEnabled(const std::string&, bool) override { return false; }
    int RaiseTransferLimit(const platform::DeviceNode& disk, uint32_t) override
    {
        ++asked;
        return errors[static_cast<size_t>(disk.handle.back() - '0')];
    }
    // Counts calls, showing that a refusal does not end the loop over disks.
    int asked = 0;
};

TEST(TransferSizeAdjustment, RefusalIsOneWarningAndTheNextDiskIsStillAdjusted)
{
    ScopedLog log;
    RefusingTree tree;
    // Only disk0's EACCES is expected in the log, as error 13; disk1's EOPNOTSUPP adds no line,
    // and disk2 is still asked.
    tree.errors = {EACCES, EOPNOTSUPP, 0};
    AddTransferSizeAdjustment(tree, kMakerPrefixes);
    EXPECT_EQ(tree.asked, 3);
    ASSERT_EQ(log.Lines().size(), 1u) << log.Contents();
    EXPECT_EQ(log.Lines()[0], "*** SW_WARNING *** CUpdateController::AddWindowsXferSizeHdRegEntry() -  Set of Register "
                              "Value max_sectors of /sys/disk0 to 0x100000 failed with error 13");
}

} // namespace
