// Whole firmware updates through a real kernel: the installed console front
// end (`qv-fwupdater --yes`, DeviceBackend=linux) finds one of the maker's
// drives played by the gadget on the other end of the USB bus, downloads its
// tables and the update module from the sample server on 127.0.0.1, and
// flashes the drive through SG_IO, usb-storage and the bus. The gadget's
// answers, its restart with new ids and its power cut come from the
// simulated drive's model, so the kernel sees what the simulation would do.
#include "GadgetDrive.h"
#include "VmSupport.h"

#include "app/AppRun.h"
#include "platform/linux/LinuxDeviceTree.h"
#include "support/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

const fs::path kPayload = QV_GUEST_PAYLOAD; // what the initramfs brought along
const fs::path kImage = kPayload / "sample-server/fwupdater/Bin/Ref/Travelkin-1020.img";

// The drive on the dummy controller's bus as the kernel reports it: the USB
// device's ids and serial, and the revision of the SCSI device on it.
struct KernelView {
    std::string vendorId, productId, serial, revision;
    bool operator==(const KernelView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KernelView& v)
{
    return out << v.vendorId << ':' << v.productId << " serial " << v.serial << " rev " << v.revision;
}

std::optional<KernelView> GadgetAsTheKernelSeesIt()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", ec)) {
        const fs::path device = fs::canonical(entry.path(), ec);
        const std::string vendorId = vm::ReadSysfs(device / "idVendor");
        if (ec || device.string().find("dummy_hcd") == std::string::npos || vendorId.empty() || vendorId == "1d6b")
            continue; // not on the dummy bus, an interface, or its root hub
        KernelView view{vendorId, vm::ReadSysfs(device / "idProduct"), vm::ReadSysfs(device / "serial"), {}};
        for (auto it = fs::recursive_directory_iterator(device, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().filename() == "rev" && fs::exists(it->path().parent_path() / "vendor")) {
                view.revision = vm::ReadSysfs(it->path());
                break;
            }
        }
        return view;
    }
    return std::nullopt;
}

// Waits for the kernel to show the drive as expected (a restart takes the
// drive off the bus for a while); gives back what it shows at the end.
std::optional<KernelView> WaitForKernelView(const std::optional<KernelView>& expected)
{
    (void)vm::WaitUntil([&] { return GadgetAsTheKernelSeesIt() == expected; }, std::chrono::seconds(30));
    return GadgetAsTheKernelSeesIt();
}

const KernelView kAt1019{"f1a0", "2001", "NA8E00A1B2", "1019"};
const KernelView kAt1020{"f1a0", "2001", "NA8E00A1B2", "1020"};
// A drive restored from its record takes on the serial number the record
// keeps (the one the updater shows), as its USB serial too.
const KernelView kRestoredAt1020{"f1a0", "2001", "ABC123", "1020"};
// A bridge whose flash holds no firmware: its family's default ids and its
// boot loader's unit.
const KernelView kWithoutFirmware{"0928", "8000", "0000000000000001", "0000"};

bool Has(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

// Unplugs every USB device on the machine's own controller (the qemu disks
// carry the maker's inquiry data too, and the updater rightly refuses to
// choose between several drives); gives back whether they are all gone.
bool UnplugOtherDrives()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", ec)) {
        const std::string name = entry.path().filename();
        const fs::path device = fs::canonical(entry.path(), ec);
        if (ec || name.find(':') != std::string::npos || name.rfind("usb", 0) == 0 ||
            device.string().find("dummy_hcd") != std::string::npos)
            continue; // an interface, a root hub, or the gadget's bus
        if (vm::ReadSysfs(device / "authorized") == "1")
            (void)vm::WriteSysfs(device / "authorized", "0");
    }
    return vm::WaitUntil(
        [] {
            platform::LinuxDeviceTree tree;
            for (const platform::DeviceNode& disk : tree.PresentDisks())
                if (disk.instanceId.find("&VEN_QV&") != std::string::npos)
                    return false;
            return true;
        },
        std::chrono::seconds(30));
}

// A Travelkin at 1.019 behind the maker's bridge, and the program installed
// in a folder of its own with its configuration pointing at the sample
// server and the real devices.
class VmUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kPayload / "bin/qv-fwupdater") || !fs::exists(kImage) || !fs::exists(kPayload / "keys"))
            GTEST_SKIP() << "the program and the sample server tree were not brought into the machine";
        ASSERT_TRUE(UnplugOtherDrives()) << "the machine's other disks did not go";
        fs::create_directories(m_install / "Ref");
        fs::copy_file(kPayload / "bin/qv-fwupdater", m_install / "qv-fwupdater");
        fs::copy_file(kPayload / "bin/unzippkg", m_install / "Ref/unzippkg");
        fs::copy(kPayload / "Locale", m_install / "Ref/Locale", fs::copy_options::recursive);
        // This installation trusts the key the sample tree is signed with.
        fs::create_directories(m_install / "Ref/Keys");
        fs::copy_file(kPayload / "keys/sample.pub", m_install / "Ref/Keys/sample.pub");
        m_server.ServeFolder("", (kPayload / "sample-server").string());
        const std::string base = m_server.Url("");
        WriteFile(m_install / "Ref/UpdaterConfig.ini",
                  "[FW Updater]\nServerURL=" + base + "/fwupdater\nConnectivityCheckUrl=" + base +
                      "/\nUpdaterFileName=qv-fwupdater\nUnzipPluginExe=unzippkg\nDeviceBackend=linux\n");
    }

    void TearDown() override
    {
        if (m_gadget)
            m_gadget->Stop();
        EXPECT_TRUE(vm::WaitUntil([] { return !GadgetAsTheKernelSeesIt(); }, std::chrono::seconds(20)));
    }

    // Plugs the drive in and waits until the kernel shows it.
    void PlugDrive(const std::function<void(platform::SimDriveState&)>& change = nullptr)
    {
        platform::SimDriveState drive;
        drive.vendor = "QV";
        drive.product = "Travelkin";
        drive.revision = "1019";
        drive.serialNumber = "QV-ABC123";
        drive.blockCount = 2048;
        drive.bridge.reenumerationMs = 1000;
        if (change)
            change(drive);
        m_gadget = std::make_unique<vm::GadgetDrive>(vm::GadgetUsbIds{0xF1A0, 0x2001, "NA8E00A1B2"}, drive);
        std::string error;
        ASSERT_TRUE(m_gadget->Start(error)) << error;
        ASSERT_EQ(WaitForKernelView(kAt1019), kAt1019);
    }

    // One unattended run in English; a run that hangs is ended after two
    // minutes (exit status 143), so the machine's time is not used up.
    app_tests::RunResult Run()
    {
        return app_tests::RunApp(m_dir, "--yes", "", m_install / "qv-fwupdater", m_dir / "data", "LANG=C timeout 120 ");
    }

    std::string Log() const
    {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir / "data", ec))
            if (entry.path().extension() == ".log")
                return ReadFile(entry.path());
        return {};
    }

    // The run's exit status and the update module's result code in the log.
    void ExpectEnded(const app_tests::RunResult& run, int status, const std::string& resultCode) const
    {
        EXPECT_EQ(run.status, status) << run.output << Log();
        EXPECT_TRUE(Has(Log(), "Received DLL Return Code:" + resultCode)) << Log();
    }

    std::string Record() const
    {
        const fs::path store = m_install / "Ref/DriveDataStore.ini";
        return fs::exists(store) ? ReadFile(store) : std::string();
    }

    testing_support::TempDir m_dir;
    fs::path m_install = m_dir / "install";
    testing_support::LocalHttpServer m_server;
    std::unique_ptr<vm::GadgetDrive> m_gadget;
};

TEST_F(VmUpdate, DriveIsUpdatedAndComesBackWithTheNewRevision)
{
    PlugDrive();
    const app_tests::RunResult run = Run();

    ExpectEnded(run, 0, "18");
    EXPECT_TRUE(Has(Log(), "the drive runs firmware 1020 now")) << Log();
    EXPECT_FALSE(Has(Record(), "ABC123")) << Record();
    // The bridge took the whole image, restarted once, and the kernel
    // enumerated it again with the new revision.
    const std::string image = ReadFile(kImage);
    EXPECT_EQ(m_gadget->RunningImage(), std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(m_gadget->Disconnects(), 1u);
    EXPECT_EQ(WaitForKernelView(kAt1020), kAt1020);
}

TEST_F(VmUpdate, PowerCutMidFlashIsFinishedByTheNextRun)
{
    PlugDrive([](platform::SimDriveState& drive) { drive.bridge.powerCutAfterChunks = 3; });
    const app_tests::RunResult cut = Run();

    // The power goes after the third chunk: the command never completes, the
    // run fails and keeps the drive's record, and the drive comes back as
    // its bridge's boot loader.
    ExpectEnded(cut, 1, "17");
    EXPECT_TRUE(Has(Record(), "ABC123")) << Record();
    EXPECT_EQ(WaitForKernelView(kWithoutFirmware), kWithoutFirmware);
    EXPECT_EQ(m_gadget->State().bridge.powerCuts, 1u);

    // The next start finds the drive by its default ids alone, the record
    // names it, and the update is finished with its identity restored.
    const app_tests::RunResult again = Run();
    ExpectEnded(again, 0, "18");
    EXPECT_TRUE(Has(Log(), "found Device_ID:USB\\VID_0928&PID_8000\\0000000000000001")) << Log();
    EXPECT_FALSE(Has(Record(), "ABC123")) << Record();
    EXPECT_EQ(WaitForKernelView(kRestoredAt1020), kRestoredAt1020);
}

TEST_F(VmUpdate, DriveUnpluggedDuringTheTransferFailsTheRun)
{
    // The cable comes out while the third chunk is on the wire.
    PlugDrive([](platform::SimDriveState& drive) {
        platform::SimFault pull = platform::SimFault::Of(platform::SimFaultKind::Removal, uint8_t{0xE1});
        pull.skip = 2;
        drive.faults.push_back(pull);
    });
    const app_tests::RunResult run = Run();

    ExpectEnded(run, 1, "17");
    // The first chunk erased the old firmware: the record stays for the next run.
    EXPECT_TRUE(Has(Record(), "ABC123")) << Record();
    EXPECT_FALSE(m_gadget->OnBus());
    EXPECT_EQ(GadgetAsTheKernelSeesIt(), std::nullopt);
}

} // namespace
