// The simulated bridge's flash, driven with the reference module's vendor
// commands at the SCSI level: an update that re-enumerates the drive with
// the new firmware, the commands a bridge refuses, a power cut in the middle
// of the writes, and a bridge without firmware flashed back to life.
#include "RefImage.h"
#include "platform/sim/SimScenario.h"
#include "support/Scenarios.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>

using namespace platform;
using testing_support::kScenarioFolder;
using testing_support::LoadScenario;
using testing_support::ParseScenario;

namespace {

// Builds a sample reference image with the given version and USB ids. The default 200 KiB payload
// alone is 204800 bytes, so WriteAll sends at least four 64 KiB chunks, which the power-cut tests
// rely on when they reach the third chunk at 131072.
std::vector<uint8_t> Image(uint32_t version = 1020, uint16_t vid = 0xF1A0, uint16_t pid = 0x2001,
                           size_t payload = 200 * 1024)
{
    qvref::ImageInfo info = qvref::SampleDriveImageInfo(version);
    info.vendorId = vid;
    info.productId = pid;
    return qvref::BuildImage(info, qvref::SamplePayload(payload));
}

// The update commands as the module sends them (modules/reference/README.md).
class Flasher {
public:
    // Opens the named disk through the backend's own transport at the path its device tree gives;
    // an open failure is recorded with the errno.
    Flasher(SimBackend& backend, const std::string& disk)
    {
        int error = 0;
        m_disk = backend.Transport().Open(backend.Tree().DevicePathOf(disk), error);
        EXPECT_NE(m_disk, nullptr) << error;
    }

    // Announces the whole image, with its size and the CRC-32 of all its bytes.
    ScsiResult Begin(const std::vector<uint8_t>& image, const std::string* serial = nullptr)
    {
        return Begin(static_cast<uint32_t>(image.size()), qvref::Crc32(image), serial);
    }
    // The 48-byte parameter list carries the size big-endian at 0 and the CRC at 4. A serial sets
    // the flag at byte 8 and is copied from byte 16, which a bridge without firmware takes as its
    // new serial.
    ScsiResult Begin(uint32_t size, uint32_t crc, const std::string* serial = nullptr)
    {
        std::vector<uint8_t> list(48, 0);
        Put(list, 0, size, 4);
        Put(list, 4, crc, 4);
        if (serial != nullptr) {
            list[8] = 1;
            std::copy(serial->begin(), serial->end(), list.begin() + 16);
        }
        const uint8_t cdb[10] = {0xE0, 0x51, 0, 0, 0, 0, 0, 0, 48, 0};
        return m_disk->Send({ScsiDirection::ToDevice, cdb, list, 10000});
    }
    // The offset goes big-endian into CDB bytes 2 to 5 and the length into three bytes from 6. The
    // chunk is copied because a request's data is a mutable span and the caller's bytes are const.
    ScsiResult Write(std::span<const uint8_t> bytes, uint32_t offset)
    {
        std::vector<uint8_t> chunk(bytes.begin(), bytes.end());
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0xE1;
        cdb[1] = 0x51;
        Put(cdb, 2, offset, 4);
        Put(cdb, 6, static_cast<uint32_t>(chunk.size()), 3);
        return m_disk->Send({ScsiDirection::ToDevice, cdb, chunk, 60000});
    }
    // Every chunk of 64 KiB in order; the first result that is not GOOD.
    ScsiResult WriteAll(const std::vector<uint8_t>& image)
    {
        // For an image just over 204800 bytes, the chunks start at 0, 65536, 131072 and 196608,
        // with the last one taking the remainder. A fully written image returns a default
        // ScsiResult, which callers treat as Ok.
        for (uint32_t at = 0; at < image.size(); at += 65536) {
            const size_t n = std::min<size_t>(65536, image.size() - at);
            if (ScsiResult r = Write(std::span(image).subspan(at, n), at); !r.Ok())
                return r;
        }
        return ScsiResult{};
    }
    // The 16-byte reply holds the received size in bytes 0 to 3, the CRC in 4 to 7 and a state in
    // byte 8, where 2 means complete.
    std::vector<uint8_t> Status()
    {
        std::vector<uint8_t> reply(16, 0);
        const uint8_t cdb[10] = {0xE2, 0x51, 0, 0, 0, 0, 0, 0, 16, 0};
        EXPECT_TRUE(m_disk->Send({ScsiDirection::FromDevice, cdb, reply, 10000}).Ok());
        return reply;
    }
    // In these tests, action 1 starts the newly written firmware, while action 0 only restarts,
    // leaving no firmware if flash was already written.
    ScsiResult Reset(uint8_t action)
    {
        const uint8_t cdb[10] = {0xE3, 0x51, action, 0, 0, 0, 0, 0, 0, 0};
        return m_disk->Send({ScsiDirection::None, cdb, {}, 10000});
    }
    // A command without data, used for CDBs that none of the other helpers builds.
    ScsiResult Send(const std::vector<uint8_t>& cdb) { return m_disk->Send({ScsiDirection::None, cdb, {}, 10000}); }

private:
    // Most significant byte first: 0x012345 in three bytes becomes 01 23 45.
    static void Put(std::vector<uint8_t>& b, size_t at, uint32_t value, size_t bytes)
    {
        for (size_t i = 0; i < bytes; ++i)
            b[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }

    std::unique_ptr<ScsiDisk> m_disk;
};

// Each call is a fresh enumeration, which matters because a restarting device's absence is judged
// look by look.
std::vector<std::string> Ids(SimBackend& backend)
{
    std::vector<DeviceNode> nodes;
    EXPECT_TRUE(backend.Devices().EnumerateDevices(nodes));
    std::vector<std::string> ids;
    for (const DeviceNode& node : nodes)
        ids.push_back(node.instanceId);
    return ids;
}

bool Has(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

TEST(SimBridgeFlash, UpdateStartsTheNewFirmwareAndTheDriveComesBackWithItAfterItsTimeOffTheBus)
{
    std::unique_ptr<SimBackend> backend = LoadScenario("normal.scn");
    const std::vector<uint8_t> image = Image(1020);
    {
        Flasher flasher(*backend, "tk");
        ASSERT_TRUE(flasher.Begin(image).Ok());
        ASSERT_TRUE(flasher.WriteAll(image).Ok());
        const std::vector<uint8_t> status = flasher.Status();
        // Byte 8's state is complete only after the size and CRC read back equal the announced
        // ones.
        EXPECT_EQ(status[0] << 24 | status[1] << 16 | status[2] << 8 | status[3], static_cast<int>(image.size()));
        EXPECT_EQ(static_cast<uint32_t>(status[4] << 24 | status[5] << 16 | status[6] << 8 | status[7]),
                  qvref::Crc32(image));
        EXPECT_EQ(status[8], 2); // complete
        // The handle that sent the restart is dead afterwards, so any further command on it fails
        // with ENODEV.
        ASSERT_TRUE(flasher.Reset(1).Ok());
        // The bridge is restarting: the handle that started it is dead.
        EXPECT_EQ(flasher.Send({0x00, 0, 0, 0, 0, 0}).osError, ENODEV);
    }
    // The running image switches as soon as the restart is accepted, even though the drive is off
    // the bus.
    EXPECT_EQ(backend->Tree().Drive("tk")->RunningImage(), image);

    // The same serial before and after; only the REV part of the disk id moves from 1019 to 1020.
    const std::string oldDisk = "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\NA8E00A1B2&0";
    const std::string newDisk = "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1020\\NA8E00A1B2&0";
    const std::string usb = "USB\\VID_F1A0&PID_2001\\NA8E00A1B2";
    // Gone at the first look, and still gone until 2000 ms have passed.
    std::vector<std::string> ids = Ids(*backend);
    EXPECT_FALSE(Has(ids, usb));
    // Simulated time advances without waiting, so the boundary at 2000 ms can be tested to the
    // millisecond.
    backend->SimTime().SleepMs(1999);
    EXPECT_FALSE(Has(Ids(*backend), usb));
    backend->SimTime().SleepMs(1);
    ids = Ids(*backend);
    EXPECT_TRUE(Has(ids, usb));
    EXPECT_TRUE(Has(ids, newDisk));
    EXPECT_FALSE(Has(ids, oldDisk));

    const SimDriveState state = backend->Tree().Drive("tk")->State();
    EXPECT_EQ(state.revision, "1020");
    EXPECT_EQ(state.serialNumber, "QV-ABC123");
    EXPECT_EQ(state.bridge.activations, 1u);
    // One chunk per started 64 KiB: ceil(size / 65536).
    EXPECT_EQ(state.bridge.chunksWritten, (image.size() + 65535) / 65536);
}

TEST(SimBridgeFlash, RefusesWhatABridgeWouldRefuseAndKeepsItsFirmware)
{
    const std::vector<uint8_t> image = Image(1020);
    qvref::ImageInfo other;
    other.family = "QVREFBR2";
    other.firmwareVersion = 1020;
    other.vendor = "QV";
    other.product = "Travelkin";
    const std::vector<uint8_t> otherFamily = qvref::BuildImage(other, qvref::SamplePayload(1000));
    std::vector<uint8_t> damaged = image;
    // One byte flipped with the size unchanged, so the writes succeed and only the whole-image CRC
    // check at start-up catches it.
    damaged[5000] ^= 0xFF;

    struct Case {
        const char* what;
        std::function<ScsiResult(Flasher&)> steps;
        uint8_t asc;
    };
    // Each case expects the refusal's sense key 5 and its own ASC.
    const std::vector<Case> cases = {
        {"write without a session", [&](Flasher& f) { return f.Write(std::span(image).first(512), 0); }, 0x2C},
        {"chunk out of order",
         [&](Flasher& f) {
             EXPECT_TRUE(f.Begin(image).Ok());
             return f.Write(std::span(image).subspan(512, 512), 512);
         },
         0x24},
        {"more than announced",
         [&](Flasher& f) {
             EXPECT_TRUE(f.Begin(1000, 0).Ok());
             return f.Write(std::span(image).first(1001), 0);
         },
         0x24},
        {"start before the image is complete",
         [&](Flasher& f) {
             EXPECT_TRUE(f.Begin(image).Ok());
             EXPECT_TRUE(f.Write(std::span(image).first(65536), 0).Ok());
             return f.Reset(1);
         },
         0x2C},
        {"image of another family",
         [&](Flasher& f) {
             EXPECT_TRUE(f.Begin(otherFamily).Ok());
             EXPECT_TRUE(f.WriteAll(otherFamily).Ok());
             return f.Reset(1);
         },
         0x26},
        {"firmware damaged on the way (CRC of the whole image differs)",
         [&](Flasher& f) {
             EXPECT_TRUE(f.Begin(static_cast<uint32_t>(image.size()), qvref::Crc32(image)).Ok());
             EXPECT_TRUE(f.WriteAll(damaged).Ok());
             return f.Reset(1);
         },
         0x26},
        {"no signature byte",
         [&](Flasher& f) {
             // The second CDB byte lacks the signature value 0x51 that every command Flasher
             // builds carries.
             return f.Send({0xE3, 0x00, 1, 0, 0, 0, 0, 0, 0, 0});
         },
         0x24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh backend for each case, so one refused sequence cannot leave a session open for
        // the next.
        std::unique_ptr<SimBackend> backend = LoadScenario("normal.scn");
        Flasher flasher(*backend, "tk");
        const ScsiResult r = c.steps(flasher);
        EXPECT_EQ(r.category, ScsiCategory::Sense);
        EXPECT_EQ(r.senseInfo.senseKey, 0x05);
        EXPECT_EQ(r.senseInfo.asc, c.asc);
        const SimDriveState state = backend->Tree().Drive("tk")->State();
        // After any refusal, the old firmware keeps running and the drive stays present without
        // activations.
        EXPECT_EQ(state.revision, "1019");
        EXPECT_FALSE(state.removed);
        EXPECT_EQ(state.bridge.activations, 0u);
    }
}

TEST(SimBridgeFlash, DriveWithoutFlashCommandsAnswersThemAsUnknownOpcodes)
{
    std::string error;
    // The no-flash flag turns off the vendor commands on this disk.
    auto backend = ParseSimScenario("device d vid=F1A0 pid=2001\ndisk tk device=d no-flash\n", "t.scn", error);
    ASSERT_NE(backend, nullptr) << error;
    Flasher flasher(*backend, "tk");
    const ScsiResult r = flasher.Reset(0);
    EXPECT_EQ(r.senseInfo.asc, 0x20);
}

// power-cut=2 lets two chunks through and cuts the power on the third, which fails with ENODEV.
// Each bridge family then comes back under its own default USB identity, with a boot-loader disk.
TEST(SimBridgeFlash, PowerCutMidFlashLeavesTheFamilysDefaultIdentityAndNoDisk)
{
    struct Case {
        const char* bridge;
        const char* defaultUsb;
    };
    for (const Case& c : {Case{"plx", "USB\\VID_0928&PID_8000\\0000000000000001"},
                          Case{"initio", "USB\\VID_13FD&PID_1617\\0000000000000001"}}) {
        SCOPED_TRACE(c.bridge);
        std::string error;
        auto backend = ParseSimScenario(std::string("device d vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
                                                    "disk tk device=d serial=QV-ABC123 power-cut=2 bridge=") +
                                            c.bridge + "\n",
                                        "t.scn", error);
        ASSERT_NE(backend, nullptr) << error;
        const std::vector<uint8_t> image = Image(1020);
        {
            Flasher flasher(*backend, "tk");
            ASSERT_TRUE(flasher.Begin(image).Ok());
            EXPECT_TRUE(flasher.Write(std::span(image).first(65536), 0).Ok());
            // The second chunk still makes it; the power goes right after.
            EXPECT_TRUE(flasher.Write(std::span(image).subspan(65536, 65536), 65536).Ok());
            const ScsiResult third = flasher.Write(std::span(image).subspan(131072, 65536), 131072);
            EXPECT_EQ(third.category, ScsiCategory::OsError);
            EXPECT_EQ(third.osError, ENODEV);
        }
        // Right after the cut, the drive's own USB identity is gone.
        EXPECT_FALSE(Has(Ids(*backend), "USB\\VID_F1A0&PID_2001\\NA8E00A1B2"));
        backend->SimTime().SleepMs(2000);
        const std::vector<std::string> ids = Ids(*backend);
        EXPECT_TRUE(Has(ids, c.defaultUsb));
        EXPECT_TRUE(Has(ids, "USBSTOR\\DISK&VEN_BRIDGE&PROD_BOOT_LOADER&REV_0000\\0000000000000001&0"));
        // No disk with the module's vendor string is left, only the boot loader's.
        EXPECT_EQ(std::count_if(ids.begin(), ids.end(),
                                [](const std::string& id) { return id.rfind("USBSTOR\\DISK&VEN_QV", 0) == 0; }),
                  0);

        // The boot loader knows no medium; the power cut struck once.
        Flasher loader(*backend, "tk");
        // A plain CDB of zeros, as for testUnitReady in SgIoTest.
        const ScsiResult ready = loader.Send({0x00, 0, 0, 0, 0, 0});
        EXPECT_EQ(ready.senseInfo.senseKey, 0x02);
        EXPECT_EQ(ready.senseInfo.asc, 0x3A);
        const SimDriveState state = backend->Tree().Drive("tk")->State();
        EXPECT_TRUE(state.bridge.noFirmware);
        EXPECT_EQ(state.bridge.powerCuts, 1u);
        // The counter drops to 0 after the cut, so it does not strike again.
        EXPECT_EQ(state.bridge.powerCutAfterChunks, 0u);
        EXPECT_EQ(state.serialNumber, "0000000000000001");
    }
}

// A restart after one chunk has been written finds no good image, so it leaves the plx default
// identity like a power cut.
TEST(SimBridgeFlash, RestartAfterAnEraseWithoutAGoodImageAlsoLeavesNoFirmware)
{
    std::unique_ptr<SimBackend> backend = LoadScenario("normal.scn");
    const std::vector<uint8_t> image = Image(1020);
    {
        Flasher flasher(*backend, "tk");
        ASSERT_TRUE(flasher.Begin(image).Ok());
        ASSERT_TRUE(flasher.Write(std::span(image).first(65536), 0).Ok());
        ASSERT_TRUE(flasher.Reset(0).Ok());
    }
    backend->SimTime().SleepMs(2000);
    EXPECT_TRUE(Has(Ids(*backend), "USB\\VID_0928&PID_8000\\0000000000000001"));

    // Without an erase, a restart is only a restart.
    std::unique_ptr<SimBackend> other = LoadScenario("normal.scn");
    {
        Flasher flasher(*other, "tk");
        ASSERT_TRUE(flasher.Reset(0).Ok());
    }
    other->SimTime().SleepMs(2000);
    EXPECT_TRUE(Has(Ids(*other), "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1019\\NA8E00A1B2&0"));
}

TEST(SimBridgeFlash, BridgeWithoutFirmwareTakesOnTheImageAndTheSerialItIsGiven)
{
    // Starts with the plx boot loader already enumerated, with nothing flashed.
    std::unique_ptr<SimBackend> backend = LoadScenario("bricked-plx-loader.scn");
    ASSERT_TRUE(Has(Ids(*backend), "USBSTOR\\DISK&VEN_BRIDGE&PROD_BOOT_LOADER&REV_0000\\0000000000000001&0"));
    const std::vector<uint8_t> image = Image(1020, 0xF1A0, 0x2001);
    const std::string serial = "ABC123";
    {
        Flasher flasher(*backend, "plx-boot");
        ASSERT_TRUE(flasher.Begin(image, &serial).Ok());
        ASSERT_TRUE(flasher.WriteAll(image).Ok());
        // With a complete image and the serial given to Begin, the new identity uses that serial
        // instead of the loader's default.
        ASSERT_TRUE(flasher.Reset(1).Ok());
    }
    backend->SimTime().SleepMs(2000);
    const std::vector<std::string> ids = Ids(*backend);
    EXPECT_TRUE(Has(ids, "USB\\VID_F1A0&PID_2001\\ABC123"));
    EXPECT_TRUE(Has(ids, "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1020\\ABC123&0"));
    const SimDriveState state = backend->Tree().Drive("plx-boot")->State();
    EXPECT_FALSE(state.bridge.noFirmware);
    EXPECT_EQ(state.serialNumber, "ABC123");
}

// A tree built without a SimBackend has no clock, so a restarting disk stays away for exactly one
// PresentDisks call.
TEST(SimBridgeFlash, WithoutAClockTheTreeKeepsARestartingDeviceAwayForOneLook)
{
    SimScsiTransport transport;
    SimDeviceTree tree(transport);
    std::string error;
    SimUsbDeviceSpec usb;
    usb.name = "d";
    usb.vendorId = 0xF1A0;
    usb.productId = 0x2001;
    usb.serial = "S1";
    ASSERT_TRUE(tree.AddUsbDevice(usb, error)) << error;
    SimDiskSpec disk;
    disk.name = "tk";
    disk.device = "d";
    ASSERT_TRUE(tree.AddDisk(disk, error)) << error;

    int openError = 0;
    // The handle comes straight from the transport that the tree was built on.
    auto handle = transport.Open(tree.DevicePathOf("tk"), openError);
    const uint8_t restart[10] = {0xE3, 0x51, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(handle->Send({ScsiDirection::None, restart, {}, 1000}).Ok());
    // The first look misses the disk and the second finds it again.
    EXPECT_TRUE(tree.PresentDisks().empty());
    EXPECT_EQ(tree.PresentDisks().size(), 1u);
}

// A simulated drive outlives the program that flashed it: its state file
// takes the power cut (and later the new firmware) to the next run.
TEST(SimBridgeFlash, DriveKeepsWhatHappenedToItBetweenRuns)
{
    testing_support::TempDir dir;
    const std::filesystem::path scenario = dir / "drive.scn";
    const std::filesystem::path state = dir / "drive.state";
    testing_support::WriteFile(scenario, "device d vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
                                         "disk tk device=d product=Travelkin serial=QV-ABC123 power-cut=2\n");
    // Each load builds a Sim backend from the scenario file plus the state file; the cast holds
    // because the Sim kind creates a SimBackend.
    const auto load = [&] {
        std::string error;
        std::unique_ptr<PlatformBackend> backend = CreatePlatformBackend(DeviceBackend::Sim, scenario, error, state);
        EXPECT_NE(backend, nullptr) << error;
        return std::unique_ptr<SimBackend>(static_cast<SimBackend*>(backend.release()));
    };
    const std::vector<uint8_t> image = Image(1020, 0xF1A0, 0x2001);
    {
        // No state yet: the scenario as written. The power fails.
        std::unique_ptr<SimBackend> backend = load();
        ASSERT_TRUE(Has(Ids(*backend), "USB\\VID_F1A0&PID_2001\\NA8E00A1B2"));
        Flasher flasher(*backend, "tk");
        ASSERT_TRUE(flasher.Begin(image).Ok());
        // power-cut=2 makes WriteAll fail on the third chunk.
        EXPECT_FALSE(flasher.WriteAll(image).Ok());
    }
    {
        // At once without firmware, and the power cut does not come again.
        std::unique_ptr<SimBackend> backend = load();
        // The second run starts from the state file: loader identity at once, without waiting for
        // a restart.
        const std::vector<std::string> ids = Ids(*backend);
        EXPECT_TRUE(Has(ids, "USB\\VID_0928&PID_8000\\0000000000000001"));
        EXPECT_TRUE(Has(ids, "USBSTOR\\DISK&VEN_BRIDGE&PROD_BOOT_LOADER&REV_0000\\0000000000000001&0"));
        const std::string serial = "ABC123";
        Flasher flasher(*backend, "tk");
        ASSERT_TRUE(flasher.Begin(image, &serial).Ok());
        ASSERT_TRUE(flasher.WriteAll(image).Ok());
        ASSERT_TRUE(flasher.Reset(1).Ok());
        // The program ends before the drive is back on the bus.
    }
    // The restart the second run started has finished by the third load, with the new firmware and
    // serial.
    std::unique_ptr<SimBackend> backend = load();
    const std::vector<std::string> ids = Ids(*backend);
    EXPECT_TRUE(Has(ids, "USB\\VID_F1A0&PID_2001\\ABC123"));
    EXPECT_TRUE(Has(ids, "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1020\\ABC123&0"));
    EXPECT_FALSE(backend->Tree().Drive("tk")->State().bridge.noFirmware);
}

TEST(SimBridgeFlash, StateThatDoesNotFitTheScenarioIsRefused)
{
    const std::string scenario = "device d vid=F1A0 pid=2001\ndisk tk device=d\n";
    // Each state refers to something the scenario lacks, uses a key state files don't keep, holds
    // a line kind other than device or disk, or repeats a disk.
    const struct {
        const char* state;
        const char* reason;
    } cases[] = {
        {"disk other revision=\"1020\"\n", "has no disk other"},
        {"device d vid=F1A0 parent=hub\n", "\"parent\" is not kept in a state file"},
        {"volume v disk=tk\n", "a state line is"},
        {"disk tk revision=1020\ndisk tk revision=1021\n", "given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        std::string error;
        EXPECT_EQ(ParseSimScenario(scenario, "s.scn", c.state, "s.state", error), nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Errors name the state file first, not the scenario.
        EXPECT_EQ(error.rfind("s.state", 0), 0u) << error;
    }
}

TEST(SimBridgeFlash, ClockLineGivesEveryChunkItsTimeAndRealTimeWaitsForReal)
{
    std::unique_ptr<SimBackend> backend =
        ParseScenario(testing_support::ReadFile(kScenarioFolder / "normal.scn") + "clock instant flash-chunk-ms=40\n");
    ASSERT_NE(backend, nullptr);
    const std::vector<uint8_t> image = Image(1020);
    // Ceil of the image size over 64 KiB, one recorded sleep each.
    const size_t chunks = (image.size() + 65535) / 65536;
    {
        Flasher flasher(*backend, "tk");
        ASSERT_TRUE(flasher.Begin(image).Ok());
        ASSERT_TRUE(flasher.WriteAll(image).Ok());
    }
    // Only the chunks took time; the instant clock made them no slower.
    EXPECT_EQ(backend->SimTime().Sleeps(), std::vector<unsigned>(chunks, 40u));

    // A real-time clock's sleep lasts at least as long as it says.
    SimClock real;
    // In real-time mode, SleepMs blocks for real and still adds to the total.
    real.SetRealTime(true);
    const auto before = std::chrono::steady_clock::now();
    real.SleepMs(30);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    EXPECT_EQ(real.TotalSleptMs(), 30u);

    std::string error;
    // A clock line with a mode other than instant or real makes the scenario fail to parse.
    EXPECT_EQ(ParseSimScenario("clock slow\n", "inline.scn", error), nullptr);
    EXPECT_NE(error.find("\"clock\" is followed by instant or real"), std::string::npos) << error;
}
