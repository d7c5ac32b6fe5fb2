// The reference update module, loaded from the build tree with dlopen,
// flashing simulated drives through the same entry points, records and host
// services the program uses: a whole update, images it must not send, a
// drive it must not touch, a transfer that fails, and a power cut in the
// middle of the flash that the bricked-drive record recovers from.
#include "ModuleTestSupport.h"

#include "RefImage.h"
#include "controller/ModuleHostServices.h"
#include "drives/BrickedDriveStore.h"
#include "drives/DriveMgr.h"
#include "framework/CQvFwUpdMsg.h"
#include "platform/sim/SimScenario.h"
#include "support/Scenarios.h"

#include <gmock/gmock.h>

#include <fstream>
#include <mutex>

using namespace testing_support;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

constexpr uint16_t kVid = 0xF1A0;
constexpr uint16_t kPid = 0x2001;
const std::vector<std::string> kMakerPrefixes = {"USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN"};

qvref::ImageInfo TravelkinImage(uint32_t version = 1020)
{
    return qvref::SampleDriveImageInfo(version);
}

bool HasId(platform::SimBackend& backend, const std::string& id)
{
    std::vector<platform::DeviceNode> nodes;
    EXPECT_TRUE(backend.Devices().EnumerateDevices(nodes));
    return std::any_of(nodes.begin(), nodes.end(), [&](const platform::DeviceNode& n) { return n.instanceId == id; });
}

size_t CommandsWithOpcode(const platform::SimScsiDrive& drive, uint8_t opcode)
{
    const std::vector<platform::SimCommandRecord> log = drive.Log();
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const platform::SimCommandRecord& r) { return r.Opcode() == opcode; }));
}

class ModuleFlash : public ModuleHostFixture {
protected:
    ~ModuleFlash() override
    {
        ModuleHostServices::SetProgressSink({});
        DriveMgr::DeleteInstance();
    }

    void Use(const std::string& scenario)
    {
        backend = testing_support::LoadScenario(scenario);
        ASSERT_NE(backend, nullptr);
        host.UseBackend(backend.get());
    }

    // AppStLoadBridgeDll's steps; the module's thread handle.
    static uintptr_t Start(UpdateModuleHost& on)
    {
        EXPECT_TRUE(on.LoadBrDll(kPluginDir, kRefModuleFile));
        EXPECT_TRUE(on.InterfaceVersionMatchesDLL());
        const QvModuleThreadObject* const thread = on.StartDllControlThread();
        EXPECT_NE(thread, nullptr);
        EXPECT_TRUE(on.SendDllDataInitToDll());
        return thread != nullptr ? thread->m_hThread : 0;
    }

    // The module ends its thread with each verdict: a further update is a
    // new run, on a new thread with its own DllDataInit.
    static uintptr_t NextRun(UpdateModuleHost& on)
    {
        const QvModuleThreadObject* const thread = on.StartDllControlThread();
        EXPECT_NE(thread, nullptr);
        EXPECT_TRUE(on.SendDllDataInitToDll());
        return thread != nullptr ? thread->m_hThread : 0;
    }

    // DllUpdate, and the result code of the DllReadyForUnload the module
    // posts for it, handed back once read.
    int32_t Update(UpdateModuleHost& on, const ModuleUpdateData& data, uintptr_t thread)
    {
        EXPECT_TRUE(on.SendDllUpdateToDll(data));
        const std::optional<PostedRecord> posted = window.Next();
        if (!posted) {
            ADD_FAILURE() << "the module posted no answer";
            return -1;
        }
        EXPECT_EQ(posted->messageId, TestWindow::kContChanMsgId);
        EXPECT_EQ(posted->record->m_nMsgId, QV_FWMSG_DLL_READY_FOR_UNLOAD);
        const auto& ready = *reinterpret_cast<const QvFwMsgDllReadyForUnloadRecord*>(posted->record);
        EXPECT_EQ(ready.m_thread, thread);
        const int32_t result = ready.m_resultCode;
        EXPECT_TRUE(on.ReleaseDllMsg(CQvFwUpdMsg::FromRecord(posted->record)));
        return result;
    }

    // Timeout4's steps: the module has every record back and its thread ends.
    void Finish(UpdateModuleHost& on, uintptr_t thread)
    {
        EXPECT_EQ(on.FinishModuleRun(thread), CQvFwUpdTimerAlarm::kObjectSignalled);
        EXPECT_EQ(log.Lines().back(),
                  "CUpdateController::m_fStDllWaitUntilDone - Terminated by Plugin Exit - DLL Msgs Drained");
    }

    std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::filesystem::path file = images.Path() / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

    ModuleUpdateData Travelkin(const std::string& image) const
    {
        ModuleUpdateData data;
        data.productName = "Travelkin";
        data.serialNumber = "ABC123";
        data.productId = kPid;
        data.vendorId = kVid;
        data.firmwareVersion = 1019;
        data.firmwareFile = image;
        return data;
    }

    std::unique_ptr<platform::SimBackend> backend;
    TempDir images;
};

} // namespace

TEST_F(ModuleFlash, UpdatesTheDriveAndSucceedsWithTheNewRevisionOnIt)
{
    Use("normal.scn");
    std::mutex progressLock;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    ModuleHostServices::SetProgressSink([&](uint64_t done, uint64_t total) {
        std::lock_guard lock(progressLock);
        progress.emplace_back(done, total);
    });
    const std::vector<uint8_t> image = qvref::BuildImage(TravelkinImage(1020), qvref::SamplePayload(300 * 1024));
    const std::string file = WriteImage("Travelkin-1020.img", image);

    const uintptr_t thread = Start(host);
    EXPECT_EQ(Update(host, Travelkin(file), thread), 18);
    // With its verdict given the module ends its thread by itself, so the
    // program's wait after the verdict ends at once.
    EXPECT_TRUE(host.WaitForModuleThread(thread, 30000));
    Finish(host, thread);

    const std::shared_ptr<platform::SimScsiDrive> drive = backend->Tree().Drive("tk");
    EXPECT_EQ(drive->RunningImage(), image);
    EXPECT_EQ(CommandsWithOpcode(*drive, 0xE1), (image.size() + 65535) / 65536);
    EXPECT_EQ(drive->State().revision, "1020");
    EXPECT_TRUE(HasId(*backend, "USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN&REV_1020\\NA8E00A1B2&0"));
    EXPECT_THAT(log.Lines(), Contains("*** SW_INFO *** RefBridgeModule::Update - the drive runs firmware 1020 now"));
    // It waited for the drive through the program's clock, which is instant here.
    EXPECT_GE(backend->SimTime().TotalSleptMs(), 2000u);

    std::lock_guard lock(progressLock);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(uint64_t{0}, uint64_t{image.size()}));
    EXPECT_EQ(progress.back(), std::make_pair(uint64_t{image.size()}, uint64_t{image.size()}));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(ModuleFlash, DriveThatComesBackWithoutTheNewRevisionIsAFailure)
{
    // Its inquiry data reads 1029 where the image says 1020.
    Use("device d vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
        "disk tk device=d serial=QV-ABC123\n"
        "fault tk kind=byte opcode=12 offset=34 value=33 times=0\n");
    const std::string image = WriteImage("tk.img", qvref::BuildImage(TravelkinImage(1020), qvref::SamplePayload(4096)));
    const uintptr_t thread = Start(host);
    EXPECT_EQ(Update(host, Travelkin(image), thread), 17);
    EXPECT_THAT(log.Lines(), Contains(HasSubstr("the drive came back with revision 1030, the image carries 1020")));
    Finish(host, thread);
}

TEST_F(ModuleFlash, UnusableImagesEndWithResult10BeforeTheDriveIsTouched)
{
    Use("normal.scn");
    const std::vector<uint8_t> good = qvref::BuildImage(TravelkinImage(), qvref::SamplePayload(4096));
    std::vector<uint8_t> damaged = good;
    damaged[good.size() - 1] ^= 0x01;
    qvref::ImageInfo otherFamily = TravelkinImage();
    otherFamily.family = "OTHERBR1";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"empty file", {}, "shorter than an image header"},
        {"not an image", std::vector<uint8_t>(200, 'x'), "not a firmware image"},
        {"damaged firmware", damaged, "firmware is damaged"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 100), "its header announces"},
        {"another bridge family", qvref::BuildImage(otherFamily, qvref::SamplePayload(4096)), "bridge family"},
        {"version beyond four digits", qvref::BuildImage(TravelkinImage(10000), qvref::SamplePayload(64)),
         "out of range"},
    };
    uintptr_t thread = Start(host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Update(host, Travelkin(WriteImage("bad.img", c.bytes)), thread), 10);
        EXPECT_THAT(log.Lines().back(), HasSubstr(c.line));
        thread = NextRun(host);
    }
    EXPECT_EQ(Update(host, Travelkin((images.Path() / "missing.img").string()), thread), 10);
    EXPECT_THAT(log.Lines().back(), HasSubstr("cannot open the firmware image"));
    Finish(host, thread);
    EXPECT_EQ(CommandsWithOpcode(*backend->Tree().Drive("tk"), 0xE0), 0u);
}

TEST_F(ModuleFlash, ADriveThatIsNotTheOneAskedForIsLeftAlone)
{
    Use("normal.scn");
    const std::string image = WriteImage("tk.img", qvref::BuildImage(TravelkinImage(), qvref::SamplePayload(4096)));
    uintptr_t thread = Start(host);

    // The image is for another product than the drive's.
    ModuleUpdateData otherProduct = Travelkin(image);
    otherProduct.productId = 0x2002;
    EXPECT_EQ(Update(host, otherProduct, thread), 16);
    EXPECT_THAT(log.Lines().back(), HasSubstr("the image is for F1A0:2001, the drive is F1A0:2002"));

    // No drive with that serial: the user is asked to reconnect it.
    ModuleUpdateData otherSerial = Travelkin(image);
    otherSerial.serialNumber = "XYZ999";
    thread = NextRun(host);
    EXPECT_EQ(Update(host, otherSerial, thread), 12);
    Finish(host, thread);
    EXPECT_EQ(CommandsWithOpcode(*backend->Tree().Drive("tk"), 0xE0), 0u);
}

TEST_F(ModuleFlash, TransferRefusedHalfWayFailsWithTheChunkNamed)
{
    Use("device d vid=F1A0 pid=2001 serial=NA8E00A1B2\n"
        "disk tk device=d serial=QV-ABC123\n"
        "fault tk kind=sense opcode=E1 skip=2 key=03 asc=0C ascq=00\n");
    const std::string image =
        WriteImage("tk.img", qvref::BuildImage(TravelkinImage(), qvref::SamplePayload(4 * 65536)));
    const uintptr_t thread = Start(host);
    EXPECT_EQ(Update(host, Travelkin(image), thread), 17);
    EXPECT_THAT(log.Lines(), Contains(HasSubstr("chunk 3 of 5 (offset 131072): sense 03/0C/00")));
    Finish(host, thread);
    const platform::SimDriveState state = backend->Tree().Drive("tk")->State();
    EXPECT_EQ(state.revision, "1019");
    EXPECT_EQ(state.bridge.activations, 0u);
}

TEST_F(ModuleFlash, PowerCutMidFlashLeavesTheBridgesDefaultIdentityAndTheRecordBringsTheDriveBack)
{
    Use("power-cut-mid-flash.scn");
    const std::vector<uint8_t> bytes = qvref::BuildImage(TravelkinImage(1020), qvref::SamplePayload(5 * 65536));
    const std::string image = WriteImage("tk.img", bytes);

    // Before the update the controller keeps the drive's identity.
    const std::filesystem::path store = images.Path() / "DriveDataStore.ini";
    DriveIdentity before{
        "Travelkin  SN: ABC123  v1.019", "Travelkin", kVid, "F1A0", kPid, "2001", 1019, "1.019", "ABC123"};
    BrickedDriveStore saver(store, before);
    saver.InitDriveDataFields();
    ASSERT_TRUE(saver.SaveBrickedDriveData(1));

    const uintptr_t thread = Start(host);
    EXPECT_EQ(Update(host, Travelkin(image), thread), 17);
    Finish(host, thread);

    // When the power is back the drive shows only its bridge's default ids
    // and no disk of the maker's.
    backend->SimTime().SleepMs(2000);
    EXPECT_TRUE(HasId(*backend, "USB\\VID_0928&PID_8000\\0000000000000001"));
    DriveMgr::CreateInstance(kMakerPrefixes, *backend);
    std::vector<std::string> keys{"stale"};
    DriveMgr::Instance().GetDriveKeys(keys);
    EXPECT_TRUE(keys.empty());

    // The next start of the program finds the record for the PLX bridge and
    // updates the drive it describes, found by the default ids.
    DriveIdentity recovered;
    BrickedDriveStore reader(store, recovered);
    reader.InitDriveDataFields();
    ASSERT_TRUE(reader.RetrieveBrickedDriveData(1));
    QvFwChannelValues nextChannel = channel;
    UpdateModuleHost nextRun(nextChannel, instanceIds, backend.get());
    ModuleUpdateData data;
    data.productName = recovered.m_productName;
    data.serialNumber = recovered.m_serialNumber;
    data.productId = 0x8000; // the ids the scan saw
    data.vendorId = 0x0928;
    data.firmwareVersion = recovered.m_fwRevision;
    data.firmwareFile = image;
    const uintptr_t nextThread = Start(nextRun);
    EXPECT_EQ(Update(nextRun, data, nextThread), 18);
    Finish(nextRun, nextThread);

    // The maker's identity is back: the image's ids, the recorded serial.
    EXPECT_TRUE(HasId(*backend, "USB\\VID_F1A0&PID_2001\\ABC123"));
    EXPECT_FALSE(HasId(*backend, "USB\\VID_0928&PID_8000\\0000000000000001"));
    DriveMgr::Refresh();
    DriveMgr::Instance().GetDriveKeys(keys);
    ASSERT_EQ(keys, std::vector<std::string>{"ABC123"});
    DriveMgr::Instance().SetCurrentDrive("ABC123");
    EXPECT_EQ(DriveMgr::Instance().CurrentFirmwareRevision(), "1.020");
}
