// The controller's update run with the program's own work: the real module
// loaded with dlopen, flashing a simulated drive, from AppStLoadBridgeDll
// through the module's verdict to the closing panel.
#include "ControllerRig.h"
#include "ModuleTestSupport.h"

#include "RefImage.h"
#include "controller/ControllerData.h"
#include "controller/DefaultControllerWork.h"
#include "controller/ModuleHostServices.h"
#include "drives/BrickedDriveStore.h"
#include "drives/DriveMgr.h"
#include "framework/FwMsgCatalogue.h"
#include "platform/DynamicLibrary.h"
#include "platform/sim/SimScenario.h"
#include "support/Scenarios.h"
#include "support/TestSigning.h"
#include "tables/FileSha256.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>

using namespace controller_tests;
using namespace testing_support;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// The simulated drive's ids, which Prepare also writes as the texts "F1A0" and "2001"; the number
// and text forms have to agree.
constexpr uint16_t kVid = 0xF1A0;
constexpr uint16_t kPid = 0x2001;
const std::string kWait = "CUpdateController::m_fStDllWaitUntilDone - ";

// Each test gets a simulated backend from normal.scn, the program's DefaultControllerWork using
// it, a DriveMgr over the same backend, and a rig. The members are destroyed in reverse order, so
// the rig's controller ends before the work and the backend it uses.
class ControllerModuleWiring : public ::testing::Test {
public:
    ControllerModuleWiring()
    {
        backend = LoadScenario("normal.scn");
        // The work has to know the backend before any run starts.
        work.UseModuleBackend(backend.get());
        // The drive the scan found, as the checks before the flash ask it.
        DriveMgr::CreateInstance({"USBSTOR\\DISK&VEN_QV&PROD_TRAVELKIN"}, *backend);
        std::vector<std::string> keys;
        // The scan in normal.scn has to find exactly the one drive ABC123 before it can be made
        // the current drive.
        DriveMgr::Instance().GetDriveKeys(keys);
        EXPECT_EQ(keys, std::vector<std::string>{"ABC123"});
        DriveMgr::Instance().SetCurrentDrive("ABC123");
    }
    // Deleting the singleton keeps a later test from finding this test's drive manager.
    ~ControllerModuleWiring() override { DriveMgr::DeleteInstance(); }

    // The controller at AppStLoadBridgeDll with the drive the scan found and
    // the files the package put in place.
    void Prepare(const std::filesystem::path& moduleFile, const std::vector<uint8_t>& image)
    {
        // Passing &work makes the controller call the program's own work instead of the rig's
        // ScriptedWork.
        ControllerData& data = rig.Make(AppState::AppStLoadBridgeDll, &work).Data();
        data.m_env.m_driveDataStoreFile = storeFile;
        data.PrepareBrickedDriveStore();
        // The serial ABC123 is what RecordKept looks for in the store.
        static_cast<DriveIdentity&>(data) = DriveIdentity{
            "Travelkin  SN: ABC123  v1.019", "Travelkin", kVid, "F1A0", kPid, "2001", 1019, "1.019", "ABC123"};
        data.m_scanVid = kVid;
        data.m_scanPid = kPid;
        // RecordKept reads records back under the same kBridgePlx.
        data.m_bridgeType = kBridgePlx;
        data.m_device.m_moduleFile = moduleFile;
        // The module carries the signature its package brought, by a key
        // the installation trusts; the controller checks it before loading.
        testing_support::SignBeside(moduleFile, moduleFile.filename().string());
        testing_support::TrustTestKey(rig.dir / "Keys");
        data.m_env.m_keysFolder = rig.dir / "Keys";
        data.m_device.m_fwFile = rig.dir / "Travelkin-1020.img";
        {
            std::ofstream out(data.m_device.m_fwFile, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        }
        // What the device table said of the image, checked at its download.
        ASSERT_TRUE(FileSha256(data.m_device.m_fwFile, data.m_device.m_fwFileSha256));
    }

    // Runs to the closing panel, presses Exit there; the panels shown.
    Panels RunToTheEnd()
    {
        // Exit is sent only once three panels have arrived: two before the verdict and the closing
        // one.
        rig.Run();
        EXPECT_TRUE(rig.Window().WaitForPanels(3)) << rig.Window().PanelsSent().size() << " panels";
        rig.Send(Post{QV_FWMSG_APP_BTN_EXIT});
        // The controller's thread is expected to exit with 0 even when the update fails.
        EXPECT_EQ(rig.Finish(), 0);
        return rig.Window().PanelsSent();
    }

    // True only if the store holds a PLX record that names the drive's serial.
    bool RecordKept()
    {
        DriveIdentity kept;
        BrickedDriveStore store(storeFile, kept);
        store.InitDriveDataFields();
        return store.RetrieveBrickedDriveData(kBridgePlx) && kept.m_serialNumber == "ABC123";
    }

    // A reference image of the given firmware version and payload size; the tests offer 1020 to a
    // drive at 1019.
    static std::vector<uint8_t> Image(uint32_t version, size_t size)
    {
        return qvref::BuildImage(qvref::SampleDriveImageInfo(version), qvref::SamplePayload(size));
    }

    // The test module, loaded ahead of the controller (which then gets the
    // same library) and told how to behave.
    static void ConfigureTestModule(const TestModuleConfig& config)
    {
        platform::DynamicLibrary module = platform::DynamicLibrary::Open(kTestPluginDir / kTestModuleFile);
        ASSERT_TRUE(module.IsLoaded()) << module.Error();
        const auto configure = module.Function<TestModuleConfigureFn>("TestModuleConfigure");
        // A null function pointer fails the test here instead of being called; callers wrap this
        // helper in ASSERT_NO_FATAL_FAILURE so the failure also ends the test.
        ASSERT_NE(configure, nullptr);
        configure(&config);
        // The controller loads the same library after this and keeps it.
        (void)module.KeepLoaded();
    }

    // A battery that is present and discharging at the given charge; callers can turn onBattery
    // off for the mains case.
    static platform::SimPowerSpec OnBattery(double percent)
    {
        platform::SimPowerSpec spec;
        spec.battery = true;
        spec.onBattery = true;
        spec.percent = percent;
        return spec;
    }

    std::unique_ptr<platform::SimBackend> backend;
    DefaultControllerWork work;
    ControllerRig rig;
    // Declared after rig, so rig.dir already exists when this path is built.
    std::filesystem::path storeFile = rig.dir / "DriveDataStore.ini";
};

// A 200 KiB image at 1020 is flashed by the reference module; the drive named "tk" in the
// simulated tree then reports revision 1020 and runs exactly these bytes.
TEST_F(ControllerModuleWiring, ReferenceModuleUpdatesTheDriveAndTheRunEndsWithResult18)
{
    const std::vector<uint8_t> image = Image(1020, 200 * 1024);
    Prepare(kPluginDir / kRefModuleFile, image);

    EXPECT_EQ(RunToTheEnd(), (Panels{{14, 0}, {14, 0}, {15, 18}}));
    EXPECT_EQ(rig.Trail(), (std::vector<AppState>{AppState::StDllDataInit, AppState::StDllWaitUntilDone,
                                                  AppState::AppStUpdateComplete, AppState::AppStExiting}));
    const std::shared_ptr<platform::SimScsiDrive> drive = backend->Tree().Drive("tk");
    EXPECT_EQ(drive->State().revision, "1020");
    EXPECT_EQ(drive->RunningImage(), image);
    EXPECT_THAT(rig.log.Lines(), Contains(kWait + "Received DLL Return Code:18"));
    EXPECT_THAT(rig.log.Lines(), Contains(kWait + "Terminated by Plugin Exit - DLL Msgs Drained"));
    // Kept while the drive was flashed, gone once it is updated.
    EXPECT_TRUE(std::filesystem::exists(storeFile));
    // The store file is still there, but the record in it is gone: code 18 deletes the record, not
    // the file.
    EXPECT_FALSE(RecordKept());
    EXPECT_TRUE(work.IsModuleLoaded());
}

TEST_F(ControllerModuleWiring, MachineCannotSleepWhileTheFirmwareIsWritten)
{
    Prepare(kPluginDir / kRefModuleFile, Image(1020, 200 * 1024));
    // Atomic, because the sink runs on the module's thread while the test reads the counts
    // afterwards.
    std::atomic<int> reports{0};
    std::atomic<int> reportsWithoutLock{0};
    ModuleHostServices::SetProgressSink([&](uint64_t, uint64_t) {
        ++reports;
        // Each progress report checks that the power lock is held exactly once at that moment.
        if (backend->SimPower().Held() != 1)
            ++reportsWithoutLock;
    });
    EXPECT_EQ(RunToTheEnd(), (Panels{{14, 0}, {14, 0}, {15, 18}}));
    // Cleared before the counters the lambda captures by reference go out of scope, so no later
    // report can reach them.
    ModuleHostServices::SetProgressSink({});
    EXPECT_GT(reports.load(), 0);
    EXPECT_EQ(reportsWithoutLock.load(), 0);
    // Released with the module's end; taken once, saying who and why.
    EXPECT_EQ(backend->SimPower().Held(), 0);
    // One grant for the whole run, not one per report.
    ASSERT_EQ(backend->SimPower().Granted().size(), 1u);
    EXPECT_THAT(backend->SimPower().Granted()[0], HasSubstr("QV Firmware Updater: A drive's firmware is being"));
    EXPECT_THAT(rig.log.Lines(), Contains(HasSubstr("sleep and shutdown are held off while the firmware is written")));
}

// Without an inhibitor service the lock cannot be taken; the update still ends with 18, and
// exactly one log line mentions sleep and shutdown.
TEST_F(ControllerModuleWiring, WithoutLogindTheUpdateGoesOnAfterOneLogLine)
{
    platform::SimPowerSpec noLogind;
    noLogind.inhibitorService = false;
    backend->SimPower().Configure(noLogind);
    Prepare(kPluginDir / kRefModuleFile, Image(1020, 4096));
    EXPECT_EQ(RunToTheEnd(), (Panels{{14, 0}, {14, 0}, {15, 18}}));
    const std::vector<std::string> lines = rig.log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("sleep and shutdown") != std::string::npos; }),
              1);
    EXPECT_THAT(lines, Contains("*** SW_WARNING *** CUpdateController::SendDllUpdate - sleep and shutdown cannot be "
                                "held off (no system bus: No such file or directory); going on"));
}

TEST_F(ControllerModuleWiring, UnusableImageEndsWithResult10AndTheDriveUntouched)
{
    std::vector<uint8_t> image = Image(1020, 4096);
    // The bit is flipped before Prepare, so the hash is taken of the altered file and the check
    // before the flash passes; it is the module that rejects the image, with code 10.
    image.back() ^= 0x01;
    Prepare(kPluginDir / kRefModuleFile, image);

    EXPECT_EQ(RunToTheEnd(), (Panels{{14, 0}, {14, 0}, {15, 10}}));
    EXPECT_EQ(backend->Tree().Drive("tk")->State().revision, "1019");
    EXPECT_THAT(rig.log.Lines(), Contains(kWait + "Terminated by Plugin Exit - DLL Msgs Drained"));
    // A failed run lets the machine sleep again too.
    EXPECT_EQ(backend->SimPower().Held(), 0);
    // Not updated: the record of the drive stays for a later run.
    EXPECT_TRUE(RecordKept());
}

// What is checked right before the flash: each refusal leaves the drive
// as it was (nothing loaded, no record saved, no lock taken).
struct Refusal {
    // name labels the test and its printout; arrange runs after Prepare and before Run; result is
    // the code expected on the single closing panel; logLine is part of the expected error line.
    const char* name;
    std::function<void(ControllerModuleWiring&)> arrange;
    unsigned result;
    const char* logLine;
};

// GoogleTest uses this to show a failing parameter by its name instead of as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class RefusedRightBeforeTheFlash : public ControllerModuleWiring, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedRightBeforeTheFlash, EndsWithItsResultAndTheDriveUntouched)
{
    Prepare(kPluginDir / kRefModuleFile, Image(1020, 4096));
    GetParam().arrange(*this);
    rig.Run();
    // A refusal goes straight to the closing panel, so only one panel is waited for.
    ASSERT_TRUE(rig.Window().WaitForPanels(1));
    rig.Send(Post{QV_FWMSG_APP_BTN_EXIT});
    EXPECT_EQ(rig.Finish(), 0);
    EXPECT_EQ(rig.Window().PanelsSent(), (Panels{{15, static_cast<int>(GetParam().result)}}));
    EXPECT_THAT(rig.log.Lines(), Contains(AllOf(HasSubstr("*** SW_ERROR *** CUpdateController::CheckBeforeFlash - "),
                                                HasSubstr(GetParam().logLine))));
    EXPECT_FALSE(work.IsModuleLoaded());
    // Every refusal happens before the record is saved, so the store file is never created.
    EXPECT_FALSE(std::filesystem::exists(storeFile));
    EXPECT_TRUE(backend->SimPower().Granted().empty());
    EXPECT_EQ(backend->Tree().Drive("tk")->State().revision, "1019");
}

// The image path the controller holds, which Prepare set; the arrange lambdas use it to change or
// remove the image after its hash was taken.
const std::filesystem::path& ImageOf(ControllerModuleWiring& t)
{
    return t.rig.Controller().Data().m_device.m_fwFile;
}

// The image cases change or delete the file after Prepare hashed it, so it no longer matches. In
// the battery case, 24.9 % is logged as "24 %" and is below the threshold of 25.
INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedRightBeforeTheFlash,
    ::testing::Values(
        Refusal{"DriveUnplugged", [](ControllerModuleWiring& t) { t.backend->Tree().Unplug("travelkin"); },
                kResultDriveNotFound, "the drive no longer answers; the update does not start"},
        Refusal{"ImageChangedSinceItsDownload",
                [](ControllerModuleWiring& t) { std::ofstream(ImageOf(t), std::ios::binary | std::ios::app) << 'x'; },
                kResultFirmwareImageUnusable, "is not the one verified when it was downloaded"},
        Refusal{"ImageGone", [](ControllerModuleWiring& t) { std::filesystem::remove(ImageOf(t)); },
                kResultFirmwareImageUnusable, "is not the one verified when it was downloaded"},
        Refusal{
            "OnBatteryBelowTheThreshold",
            [](ControllerModuleWiring& t) { t.backend->SimPower().Configure(ControllerModuleWiring::OnBattery(24.9)); },
            kResultBatteryLow,
            "on battery power at 24 %, below the 25 % a firmware update needs; the update does not start"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The battery lets the flash go on: one line says why.
struct PowerCase {
    const char* name;
    platform::SimPowerSpec power;
    // Written into m_minBatteryPercent after Prepare, because Prepare's Make creates a new
    // ControllerData.
    unsigned threshold;
    const char* logLine;
};

void PrintTo(const PowerCase& power, std::ostream* out)
{
    *out << power.name;
}

class FlashGoesOnWithItsPower : public ControllerModuleWiring, public ::testing::WithParamInterface<PowerCase> {};

// Each case flashes through to 18, and the checks before the flash log exactly one line, which
// says why they let the flash go on.
TEST_P(FlashGoesOnWithItsPower, AfterOneLine)
{
    backend->SimPower().Configure(GetParam().power);
    Prepare(kPluginDir / kRefModuleFile, Image(1020, 4096));
    rig.Controller().Data().m_env.m_minBatteryPercent = GetParam().threshold;
    EXPECT_EQ(RunToTheEnd(), (Panels{{14, 0}, {14, 0}, {15, 18}}));
    const std::vector<std::string> lines = rig.log.Lines();
    EXPECT_THAT(lines, Contains(HasSubstr(std::string("CUpdateController::CheckBeforeFlash - ") + GetParam().logLine)));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("CheckBeforeFlash") != std::string::npos; }),
              1);
}

// The battery is at 5 % but not discharging; on mains the threshold does not apply.
platform::SimPowerSpec OnMainsWithAnEmptyBattery()
{
    platform::SimPowerSpec spec = ControllerModuleWiring::OnBattery(5);
    spec.onBattery = false;
    return spec;
}

// Without upower the battery cannot be asked about; the flash still goes on.
platform::SimPowerSpec WithoutUpower()
{
    platform::SimPowerSpec spec;
    spec.upower = false;
    return spec;
}

// The threshold is inclusive: 25 % passes a threshold of 25, and a threshold of 0 passes even at 3
// %.
INSTANTIATE_TEST_SUITE_P(
    Checks, FlashGoesOnWithItsPower,
    ::testing::Values(
        PowerCase{"ExactlyTheThreshold", ControllerModuleWiring::OnBattery(25), 25,
                  "on battery power at 25 % (at least 25 % needed); going on"},
        PowerCase{"ThresholdZeroFlashesAtAnyCharge", ControllerModuleWiring::OnBattery(3), 0,
                  "on battery power at 3 % (at least 0 % needed); going on"},
        PowerCase{"OnMainsWithAnEmptyBattery", OnMainsWithAnEmptyBattery(), 25, "on mains power; going on"},
        PowerCase{"NobodyToAsk", WithoutUpower(), 25,
                  "the battery cannot be asked about (upower cannot be asked: The name org.freedesktop.UPower was "
                  "not provided by any .service files); going on"}),
    [](const ::testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.name); });

// The module reports an interface version one above the controller's, so it is refused at load:
// code 9, nothing left loaded, no store file written.
TEST_F(ControllerModuleWiring, ModuleThatFailsItsChecksEndsWithResult9WithoutARecord)
{
    // A library that is not an update module of this interface.
    TestModuleConfig config{};
    config.version = QV_MODULE_INTERFACE_VERSION + 1;
    ASSERT_NO_FATAL_FAILURE(ConfigureTestModule(config));
    Prepare(kTestPluginDir / kTestModuleFile, Image(1020, 4096));

    rig.Run();
    ASSERT_TRUE(rig.Window().WaitForPanels(1));
    rig.Send(Post{QV_FWMSG_APP_BTN_EXIT});
    EXPECT_EQ(rig.Finish(), 0);
    EXPECT_EQ(rig.Window().PanelsSent(), (Panels{{15, 9}}));
    EXPECT_THAT(rig.log.Lines(), Contains(HasSubstr("Interface Versions do not match")));
    EXPECT_FALSE(work.IsModuleLoaded());
    EXPECT_FALSE(std::filesystem::exists(storeFile));
}

TEST_F(ControllerModuleWiring, UpdateThatCannotBeDeliveredEndsWithResult9AndTheModuleExits)
{
    // The module cannot make a DllUpdate record, so it never hears of the
    // update and never gives a verdict.
    TestModuleConfig config{};
    config.version = QV_MODULE_INTERFACE_VERSION;
    // The configured code 18 is never delivered, because the DllUpdate record cannot be made; the
    // run ends with 9.
    config.resultCode = 18;
    config.allocFailsFor = QV_FWMSG_DLL_UPDATE;
    ASSERT_NO_FATAL_FAILURE(ConfigureTestModule(config));
    Prepare(kTestPluginDir / kTestModuleFile, Image(1020, 4096));

    // The waiting panel already carries the result code.
    EXPECT_EQ(RunToTheEnd(), (Panels{{14, 0}, {14, 9}, {15, 9}}));
    EXPECT_THAT(rig.log.Lines(), Contains(HasSubstr("failed to allocate msg DllUpdate")));
    // Told to exit, the module's thread ended within the bound.
    EXPECT_THAT(rig.log.Lines(), Contains(kWait + "Terminated by Plugin Exit - DLL Msgs Drained"));
    // The module never heard of the update, so the drive stays at 1019.
    EXPECT_EQ(backend->Tree().Drive("tk")->State().revision, "1019");
}

} // namespace
