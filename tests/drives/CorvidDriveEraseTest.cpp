// Erasing a locked-out drive and re-initialising it, against a simulated
// drive whose medium records what was zeroed, the partition table and the
// volume: the cipher and key chosen, the sanitize wait, the page 0x20 step,
// every EraseResult from an injected fault, and the layouts by disk size.
#include "DriveSimSupport.h"
#include "drives/CorvidDrive.h"
#include "drives/DiskAreas.h"
#include "framework/ProgramException.h"

#include <algorithm>

using namespace testing_support;
using platform::SimDriveState;
using platform::SimFault;
using platform::SimFaultKind;

namespace {

// Opcodes that Commands() filters the simulated drive's log by and that injected faults are aimed
// at; the removal fault on kOpStatus is what ends the sanitize wait.
constexpr uint8_t kOpReset = 0xC1;
constexpr uint8_t kOpStatus = 0xC0;
// 2^20 bytes, the unit for partition starts and the zeroed areas that the layout checks read.
constexpr uint64_t kMiB = 0x100000;

// Fixture with one simulated USB disk and a CorvidDrive built on it. Its members are public so the
// fault lambdas in EveryFailureGivesItsEraseResult can call Modify and reach backend through the
// fixture reference.
class CorvidDriveEraseTest : public ::testing::Test {
public: // the fault table's cases reach in
    // Each call builds a new scenario and replaces both backend and drive, so loops call it once
    // per case and every case starts with an empty command log, no sleeps and no suppressions.
    // With volume false the volume line is left out, so the disk has no mounted volume.
    void Use(const std::string& diskSettings, const std::string& pid = "2001", bool volume = true)
    {
        // For Use("lock=lockedout") the scenario text is a device line with pid 2001, then "disk x
        // device=d lock=lockedout", then the volume line for v.
        backend = ParseScenario("device d vid=F1A0 pid=" + pid + " serial=S1\ndisk x device=d " + diskSettings + "\n" +
                                (volume ? "volume v disk=x path=/media/x\n" : ""));
        ASSERT_NE(backend, nullptr);
        // Exactly one present disk is expected, and its instance id, path and handle are passed to
        // the drive unchanged.
        const std::vector<platform::DeviceNode> disks = backend->Devices().PresentDisks();
        ASSERT_EQ(disks.size(), 1u);
        drive = std::make_unique<CorvidDrive>(*backend, disks[0].instanceId, disks[0].devicePath, disks[0].handle);
    }
    // Changes disk x's simulated state in place; tests call it after Use and before the operation
    // under test, so an injected fault or setting applies to that operation.
    void Modify(const std::function<void(SimDriveState&)>& change) { backend->Tree().Drive("x")->Modify(change); }
    // Returns SimDriveState by value, so each call is a snapshot that later commands do not
    // change.
    SimDriveState State() const { return backend->Tree().Drive("x")->State(); }
    // Keeps log records with the given opcode, in log order; after one successful key reset,
    // Commands(kOpReset) has size 1.
    std::vector<platform::SimCommandRecord> Commands(uint8_t opcode) const
    {
        std::vector<platform::SimCommandRecord> found;
        for (const auto& record : backend->Tree().Drive("x")->Log())
            if (record.Opcode() == opcode)
                found.push_back(record);
        return found;
    }
    std::vector<unsigned> Sleeps() const { return backend->SimTime().Sleeps(); }
    // Counts recorded pauses that equal ms exactly; for sleeps {1000, 600000, 1000},
    // SleepsOf(1000) is 2.
    unsigned SleepsOf(unsigned ms) const
    {
        const std::vector<unsigned> sleeps = Sleeps();
        return static_cast<unsigned>(std::count(sleeps.begin(), sleeps.end(), ms));
    }

    // Captures log lines so tests can check them with Contains.
    ScopedLog log;
    std::unique_ptr<platform::SimBackend> backend;
    std::unique_ptr<CorvidDrive> drive;
};

// Each case sets the offered cipher codes and the current cipher, resets the key once and decodes
// the one parameter list sent: an 8-byte header followed by the key. First case: 0x20 is offered,
// so cipher 0x20 with a 32-byte key, a 40-byte list, 40 in CDB byte 8, and 256 in bytes 6-7.
TEST_F(CorvidDriveEraseTest, KeyResetChoosesCipherAndKeyLengthFromTheStatus)
{
    const struct {
        const char* name;
        std::vector<uint8_t> ciphers;
        uint8_t current;
        uint8_t cipher;
        size_t keyBytes;
    } cases[] = {
        {"0x20 offered: the long key", {0x10, 0x20}, 0x10, 0x20, 32},
        {"single 0x10: a 128-bit key", {0x10}, 0x20, 0x10, 16},
        {"single code outside 0x10-0x2F: no key", {0x05}, 0x20, 0x05, 0},
        {"several codes: the current one, 0x28 takes 256 bits", {0x11, 0x12}, 0x28, 0x28, 32},
        {"several codes: the current one, 0x18 takes 128 bits", {0x11, 0x12}, 0x18, 0x18, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh drive per case, otherwise Commands(kOpReset) would also see the resets from
        // earlier cases.
        Use("lock=lockedout");
        Modify([&](SimDriveState& s) {
            s.encryption.cipherCodes = c.ciphers;
            s.encryption.currentCipher = c.current;
        });
        EXPECT_EQ(drive->ResetDEK(), 0);
        const auto resets = Commands(kOpReset);
        ASSERT_EQ(resets.size(), 1u);
        const std::vector<uint8_t>& list = resets[0].dataOut;
        // The header is always 8 bytes; the 0x05 case sends just those 8 bytes and no key.
        ASSERT_EQ(list.size(), 8 + c.keyBytes);
        EXPECT_EQ(resets[0].cdb[8], 8 + c.keyBytes); // parameter length in the CDB
        EXPECT_EQ(list[0], 0x45);
        // Byte 3 is 1 when a key follows the header and 0 when none does.
        EXPECT_EQ(list[3], c.keyBytes != 0 ? 1 : 0);
        EXPECT_EQ(list[4], c.cipher);
        // Bytes 6 and 7 are a big-endian key length in bits: a 32-byte key gives 0x01, 0x00, which
        // is 256.
        EXPECT_EQ(list[6] << 8 | list[7], c.keyBytes * 8);
        const SimDriveState state = State();
        EXPECT_EQ(state.encryption.lockState, platform::SimLockState::NoLock);
        EXPECT_FALSE(state.medium.ownerDataReadable);
        // The key may not be all zeros: the number of zero bytes after the header must differ from
        // the key length.
        if (c.keyBytes != 0) {
            EXPECT_NE(std::count(list.begin() + 8, list.end(), 0), static_cast<long>(c.keyBytes)) << "a key of zeros";
        }
    }
}

// Two resets of the same drive must send different keys; a size of 32 shows that the default
// cipher setup takes the 256-bit path.
TEST_F(CorvidDriveEraseTest, EveryKeyIsFresh)
{
    Use("lock=lockedout");
    ASSERT_EQ(drive->ResetDEK(), 0);
    const std::vector<uint8_t> first = State().encryption.lastKey;
    ASSERT_EQ(drive->ResetDEK(), 0);
    const std::vector<uint8_t> second = State().encryption.lastKey;
    ASSERT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
}

// The first 32 codes are all 0x11, so the 0x20 at index 35 is never seen. The "several codes" rule
// then picks the current cipher 0x05, which is outside 0x10-0x2F, so no key and an 8-byte list.
TEST_F(CorvidDriveEraseTest, MoreThan32CipherCodesAreCutToTheFirst32)
{
    Use("lock=lockedout");
    Modify([](SimDriveState& s) {
        s.encryption.cipherCodes.assign(40, 0x11);
        s.encryption.cipherCodes[35] = 0x20; // beyond the 32 that are searched
        s.encryption.currentCipher = 0x05;
    });
    EXPECT_EQ(drive->ResetDEK(), 0);
    EXPECT_TRUE(log.Contains("CorvidDrive::ResetDEK - NumberOfCiphers 40 exceeded array length 32"));
    const auto resets = Commands(kOpReset);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].dataOut[4], 0x05);
    EXPECT_EQ(resets[0].dataOut.size(), 8u);
}

// With cipher 0x01 and three status reads still locked out, ResetDEK makes one 600000 ms pause per
// look: three that find it locked out and the fourth that finds no lock.
TEST_F(CorvidDriveEraseTest, SanitizingDriveIsWaitedForUntilItHasNoLock)
{
    Use("lock=lockedout");
    Modify([](SimDriveState& s) {
        s.encryption.cipherCodes = {0x01};
        s.encryption.sanitizeStatusReads = 3;
    });
    EXPECT_EQ(drive->ResetDEK(), 0);
    // Three looks still find it locked out, the fourth finds no lock.
    EXPECT_EQ(SleepsOf(600000), 4u);
    EXPECT_EQ(State().encryption.lockState, platform::SimLockState::NoLock);

    // The same answer from a drive whose cipher is not 0x01 is a failed reset.
    Use("lock=lockedout");
    Modify([](SimDriveState& s) {
        s.encryption.cipherCodes = {0x05};
        s.encryption.sanitizeStatusReads = 3;
    });
    EXPECT_NE(drive->ResetDEK(), 0);
    EXPECT_EQ(SleepsOf(600000), 0u);
}

// Status would report sanitizing for 1000 reads, but the removal fault on kOpStatus with a skip of
// 2 unplugs the drive during the wait; ResetDEK must pass on ProgramException instead of polling
// on.
TEST_F(CorvidDriveEraseTest, DriveUnpluggedWhileSanitizingEndsTheWaitWithTheException)
{
    Use("lock=lockedout");
    Modify([](SimDriveState& s) {
        s.encryption.cipherCodes = {0x01};
        s.encryption.sanitizeStatusReads = 1000;
        SimFault removal = SimFault::Of(SimFaultKind::Removal, kOpStatus);
        removal.skip = 2;
        s.faults.push_back(removal);
    });
    EXPECT_THROW((void)drive->ResetDEK(), ProgramException);
}

// On pid 2001 the reset sets bit 0x02 of page 0x20's byte 4 with one MODE SELECT, and a second
// SetPage20Flag sees the bit set, returns true and writes nothing.
TEST_F(CorvidDriveEraseTest, Page20FlagIsSetAfterTheResetExceptForTheKeptProducts)
{
    Use("lock=lockedout");
    ASSERT_EQ(drive->ResetDEK(), 0);
    EXPECT_EQ(State().modePages.page20[4] & 0x02, 0x02);
    EXPECT_EQ(State().modeSelects, 1u);
    // Already set: nothing more is written.
    EXPECT_TRUE(drive->SetPage20Flag());
    EXPECT_EQ(State().modeSelects, 1u);

    // Pid 2101: the reset succeeds but leaves the bit clear and sends no MODE SELECT.
    Use("lock=lockedout", "2101");
    ASSERT_EQ(drive->ResetDEK(), 0);
    EXPECT_EQ(State().modePages.page20[4] & 0x02, 0);
    EXPECT_EQ(State().modeSelects, 0u);

    // A page whose flag cannot be changed is not written.
    Use("lock=lockedout");
    // Clearing byte 4 of the changeable mask makes SetPage20Flag return false without writing the
    // page.
    Modify([](SimDriveState& s) { s.modePages.page20Changeable[4] = 0; });
    EXPECT_FALSE(drive->SetPage20Flag());
    EXPECT_EQ(State().modeSelects, 0u);
}

// A full erase of a locked-out drive with a mounted volume: the volume is dismounted, the key is
// reset, three areas are zeroed, and one MBR partition of type 0x07 is laid out and formatted NTFS
// with the label.
TEST_F(CorvidDriveEraseTest, ErasedDriveGetsOneNtfsVolumeWithTheLabel)
{
    Use("lock=lockedout");
    ASSERT_EQ(drive->EraseAndFormat("Travelkin"), EraseResult::Ok);

    const SimDriveState state = State();
    // Total bytes is block count times block size; the third zeroed area is measured back from it.
    const uint64_t total = state.blockCount * state.blockSize;
    EXPECT_FALSE(backend->SimVolumes().IsMounted("v"));
    EXPECT_EQ(state.encryption.lockState, platform::SimLockState::NoLock);
    EXPECT_FALSE(state.medium.ownerDataReadable);
    // IsZeroed takes a start and an end byte, with the end excluded, as the total - 0xA10000 to
    // total check shows.
    EXPECT_TRUE(state.medium.IsZeroed(0, 10 * kMiB));
    EXPECT_TRUE(state.medium.IsZeroed(0x76F0000, 0x8B00000));
    EXPECT_TRUE(state.medium.IsZeroed(total - 0xA10000, total));
    ASSERT_TRUE(state.medium.layout);
    EXPECT_FALSE(state.medium.layout->gpt);
    ASSERT_EQ(state.medium.layout->partitions.size(), 1u);
    const platform::PartitionEntry& only = state.medium.layout->partitions[0];
    // The single partition starts at 1 MiB and runs to the end of the medium.
    EXPECT_EQ(only.startBytes, kMiB);
    EXPECT_EQ(only.lengthBytes, total - kMiB);
    EXPECT_EQ(only.mbrType, 0x07);
    EXPECT_EQ(state.medium.fileSystem, "ntfs");
    EXPECT_EQ(state.medium.label, "Travelkin");
    EXPECT_EQ(state.medium.partitionOfVolume, 1u);
    // The whole medium was trimmed (the cipher is not 0x30).
    ASSERT_EQ(state.unmapped.size(), 1u);
    EXPECT_EQ(state.unmapped[0], (std::pair<uint64_t, uint32_t>(0, static_cast<uint32_t>(state.blockCount))));
    // Page 0x21's flag was cleared; the automounter is back.
    EXPECT_EQ(state.modePages.page21[5] & 0x01, 0);
    // One suppression was made during the run and none is still active; no handle to the drive
    // stays open.
    EXPECT_EQ(backend->SimBlocks().SuppressionsMade(), 1);
    EXPECT_EQ(backend->SimBlocks().ActiveSuppressions(), 0);
    EXPECT_EQ(backend->Tree().Drive("x")->OpenHandles(), 0);
}

// Each case injects one fault into a fresh locked-out drive and checks the result, whether the
// owner's data survived, the pauses and the partition table writes. The two cases that fail before
// the key reset keep the data readable; in every other case the data is gone, whatever the result.
TEST_F(CorvidDriveEraseTest, EveryFailureGivesItsEraseResult)
{
    struct Case {
        const char* name;
        std::function<void(CorvidDriveEraseTest&)> fault;
        EraseResult result;
        // True only when the run stopped before the key reset took effect.
        bool dataReadable;      // the owner's data was left alone
        // The 1000 ms pauses left after subtracting one per layout write.
        unsigned attemptPauses; // 1000 ms pauses between attempts
        // How many times the simulated medium recorded a partition table write.
        unsigned layoutWrites;
    };
    const std::vector<Case> cases = {
        {"volume stays in use", [](CorvidDriveEraseTest& t) { t.backend->SimVolumes().SetBusy("v", true); },
         EraseResult::DismountError, true, 2, 0},
        {"key reset refused every time",
         [](CorvidDriveEraseTest& t) {
             t.Modify(
                 [](SimDriveState& s) { s.faults.push_back(SimFault::SenseError(0x05, 0x24, 0x00, kOpReset, 0)); });
         },
         EraseResult::EraseError, true, 2, 0},
        {"key reset refused twice, then taken",
         [](CorvidDriveEraseTest& t) {
             t.Modify(
                 [](SimDriveState& s) { s.faults.push_back(SimFault::SenseError(0x05, 0x24, 0x00, kOpReset, 2)); });
         },
         EraseResult::Ok, false, 2, 1},
        {"partition table never written",
         [](CorvidDriveEraseTest& t) { t.Modify([](SimDriveState& s) { s.medium.layoutFailures = 100; }); },
         EraseResult::FormatError, false, 2, 9},
        {"partition never shows",
         [](CorvidDriveEraseTest& t) { t.Modify([](SimDriveState& s) { s.medium.partitionNeverShows = true; }); },
         EraseResult::FormatError, false, 2, 9},
        {"formatter fails every time",
         [](CorvidDriveEraseTest& t) { t.Modify([](SimDriveState& s) { s.medium.formatFailures = 100; }); },
         EraseResult::FormatError, false, 2, 9},
        {"formatter fails twice, the third attempt serves",
         [](CorvidDriveEraseTest& t) { t.Modify([](SimDriveState& s) { s.medium.formatFailures = 2; }); },
         EraseResult::Ok, false, 0, 3},
        {"a bad block in the middle area",
         [](CorvidDriveEraseTest& t) { t.Modify([](SimDriveState& s) { s.medium.badByte = 0x8000000; }); },
         EraseResult::FormatError, false, 2, 0},
        {"block device cannot be opened",
         [](CorvidDriveEraseTest& t) { t.Modify([](SimDriveState& s) { s.medium.blockDeviceUnopenable = true; }); },
         EraseResult::FormatError, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use("lock=lockedout");
        // The fault goes in after Use, so it applies to this case's drive only.
        c.fault(*this);
        EXPECT_EQ(drive->EraseAndFormat("Deskhold"), c.result);
        const SimDriveState state = State();
        EXPECT_EQ(state.medium.ownerDataReadable, c.dataReadable);
        // Each layout write comes with one 1000 ms pause, so subtracting layoutWrites leaves the
        // pauses between attempts. "Partition table never written": 11 pauses minus 9 writes gives
        // 2; "formatter fails twice": 3 minus 3 gives 0.
        EXPECT_EQ(SleepsOf(1000) - state.medium.layoutWrites, c.attemptPauses) << "pauses between attempts";
        EXPECT_EQ(state.medium.layoutWrites, c.layoutWrites);
        // No case may leave a suppression active, and a file system exists exactly when the result
        // is Ok.
        EXPECT_EQ(backend->SimBlocks().ActiveSuppressions(), 0);
        EXPECT_EQ(state.medium.fileSystem.empty(), c.result != EraseResult::Ok);
    }
}

// Without a key reset, a bad byte at 0x8000000 stops the middle area's zeroing at the chunk that
// holds it, but the last area is still zeroed and the result is FormatError.
TEST_F(CorvidDriveEraseTest, BadBlockEndsItsAreaButTheNextAreaIsStillZeroed)
{
    Use("lock=nolock", "2001", false);
    Modify([](SimDriveState& s) { s.medium.badByte = 0x8000000; });
    EXPECT_EQ(drive->PartitionAndFormat("Travelkin", false), EraseResult::FormatError);
    const SimDriveState state = State();
    const uint64_t total = state.blockCount * state.blockSize;
    EXPECT_TRUE(state.medium.IsZeroed(0, 10 * kMiB));
    // Masking with ~(kWipeChunkBytes - 1) rounds the bad byte's offset down to a multiple of
    // kWipeChunkBytes, the start of its chunk; only the part below that is expected to be zeroed.
    EXPECT_TRUE(state.medium.IsZeroed(0x76F0000, 0x8000000 & ~(kWipeChunkBytes - 1)));
    EXPECT_FALSE(state.medium.IsZeroed(0x8000000, 0x8B00000));
    EXPECT_TRUE(state.medium.IsZeroed(total - 0xA10000, total));
}

// The layout depends on block count and OS family: MBR or GPT, and whether the blocks become 4096
// bytes first. k3TB is 5860533168 blocks of 512 bytes.
TEST_F(CorvidDriveEraseTest, LayoutByDiskSizeAndOperatingSystemFamily)
{
    constexpr uint64_t k3TB = 5860533168; // 512-byte blocks
    struct Case {
        const char* name;
        uint64_t blocks;
        int osFamily;
        bool gpt;
        uint32_t blockSize; // after the re-initialisation
    };
    const Case cases[] = {
        {"1 TB: MBR, blocks unchanged", 1953525168, 3, false, 512},
        {"3 TB on the newest family: GPT", k3TB, 3, true, 512},
        {"3 TB on an old family: 4096-byte blocks, then MBR", k3TB, 1, false, 4096},
        {"3 TB on family 2: GPT, blocks unchanged", k3TB, 2, true, 512},
        {"2^32 blocks on family 2: GPT with 4096-byte blocks", 0x100000000, 2, true, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use("lock=nolock blocks=" + std::to_string(c.blocks), "2001", false);
        ASSERT_EQ(drive->PartitionAndFormat("Deskhold", false, c.osFamily), EraseResult::Ok);
        const SimDriveState state = State();
        const uint64_t total = state.blockCount * state.blockSize;
        EXPECT_EQ(state.blockSize, c.blockSize);
        // The byte size is kept across a block-size change: a 3 TB disk at 4096 bytes has
        // 5860533168 / 8 blocks, and their product is unchanged.
        EXPECT_EQ(total, c.blocks * 512);
        ASSERT_TRUE(state.medium.layout);
        EXPECT_EQ(state.medium.layout->gpt, c.gpt);
        EXPECT_EQ(state.medium.label, "Deskhold");
        if (c.gpt) {
            const platform::DiskLayout& layout = *state.medium.layout;
            ASSERT_EQ(layout.partitions.size(), 2u);
            // First usable byte is 2 × (blockSize + 8192): 17408 for 512-byte blocks, 24576 for
            // 4096-byte blocks.
            EXPECT_EQ(layout.firstUsableBytes, 2 * (state.blockSize + 8192u));
            EXPECT_EQ(layout.partitions[0].startBytes, layout.firstUsableBytes);
            EXPECT_EQ(layout.partitions[0].lengthBytes, 128 * kMiB);
            EXPECT_EQ(layout.partitions[0].typeGuid, platform::kGptReservedPartitionType);
            EXPECT_EQ(layout.partitions[0].name, "Microsoft reserved partition");
            EXPECT_EQ(layout.partitions[1].startBytes, 129 * kMiB);
            // The data partition starts at 129 MiB and ends 16384 + blockSize bytes before the
            // end; with 512-byte blocks that is 16896 bytes.
            EXPECT_EQ(layout.partitions[1].lengthBytes, total - 16384 - 129 * kMiB - state.blockSize);
            EXPECT_EQ(layout.partitions[1].typeGuid, platform::kGptBasicDataPartitionType);
            EXPECT_EQ(layout.partitions[1].name, "Basic data partition");
            EXPECT_EQ(state.medium.partitionOfVolume, 2u);
        }
        // Each case that switches to 4096-byte blocks restarts the USB device, disable then
        // enable, with one 3000 ms pause and one format.
        if (c.blockSize == 4096) {
            // The change restarted the USB device, 3 s apart.
            const std::vector<std::string> requests = backend->Tree().EnableRequests();
            ASSERT_EQ(requests.size(), 2u);
            // rfind with position 0 finds only a match at the start, so comparing the result with
            // 0 is a starts-with test.
            EXPECT_EQ(requests[0].rfind("disable USB\\VID_F1A0&PID_2001", 0), 0u) << requests[0];
            EXPECT_EQ(requests[1].rfind("enable USB\\VID_F1A0&PID_2001", 0), 0u) << requests[1];
            EXPECT_EQ(SleepsOf(3000), 1u);
            EXPECT_EQ(state.formats, 1u);
        }
    }
}

// With no block descriptor, a 3 TB disk on family 0 gets FirmwareSupportError before any partition
// table is written.
TEST_F(CorvidDriveEraseTest, BlockSizeChangeFailures)
{
    Use("lock=nolock blocks=5860533168", "2001", false);
    Modify([](SimDriveState& s) { s.modePages.blockDescriptor = platform::SimBlockDescriptor::None; });
    EXPECT_EQ(drive->PartitionAndFormat("Deskhold", false, 0), EraseResult::FirmwareSupportError);
    EXPECT_FALSE(State().medium.layout);

    // The drive takes the MODE SELECT but keeps its block size.
    Use("lock=nolock blocks=5860533168", "2001", false);
    // A sense error 05/26/00 is injected on opcode 0x55; ChangeBlockSize(4096) reports
    // ChangeBlocksizeError and no format is started.
    Modify([](SimDriveState& s) { s.faults.push_back(SimFault::SenseError(0x05, 0x26, 0x00, 0x55, 0)); });
    EXPECT_EQ(drive->ChangeBlockSize(4096), EraseResult::ChangeBlocksizeError);
    EXPECT_EQ(State().formats, 0u);
}

// 4294967301 blocks are unmapped as three ranges, two of 0x80000000 blocks and one of 5, so no
// single unmap covers more than 0x80000000 blocks.
TEST_F(CorvidDriveEraseTest, UnmapCoversTheMediumOnlyWhenTheDriveTakesIt)
{
    Use("lock=nolock blocks=4294967301", "2001", false); // 2 x 0x80000000 + 5
    ASSERT_EQ(drive->PartitionAndFormat("Deskhold", true, 3), EraseResult::Ok);
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {0, 0x80000000}, {0x80000000, 0x80000000}, {0x100000000, 5}};
    EXPECT_EQ(State().unmapped, expected);

    // With provisioning type 2, or with unmap unsupported, the format still succeeds but nothing
    // is unmapped; each change is applied to a fresh drive.
    for (auto change : std::vector<std::function<void(SimDriveState&)>>{
             [](SimDriveState& s) { s.provisioningType = 2; }, [](SimDriveState& s) { s.supportsUnmap = false; }}) {
        Use("lock=nolock", "2001", false);
        Modify(change);
        ASSERT_EQ(drive->PartitionAndFormat("Deskhold", true, 3), EraseResult::Ok);
        EXPECT_TRUE(State().unmapped.empty());
    }
}

} // namespace
