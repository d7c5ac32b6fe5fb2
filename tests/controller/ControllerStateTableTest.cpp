// The controller's state table, case by case: from a starting state, the
// messages the window (or the module) sends lead to the states entered, the
// panels shown and the result codes on them.
#include "ControllerRig.h"

#include "controller/ControllerData.h"
#include "framework/MsgRecords.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace controller_tests;
using S = AppState;

namespace {

constexpr Post Exit{QV_FWMSG_APP_BTN_EXIT};
// Same Exit button, but posted with the priority flag.
constexpr Post PriorityExit{QV_FWMSG_APP_BTN_EXIT, true};

// A plain post of the given message id, without priority or module result.
constexpr Post Msg(int id)
{
    return Post{id};
}

// A DllReadyForUnload post carrying the module's result; in the update cases that result reappears
// on the closing panel, e.g. Ready(18) gives {15, 18}.
constexpr Post Ready(int moduleResult)
{
    return Post{QV_FWMSG_DLL_READY_FOR_UNLOAD, false, moduleResult};
}

// Messages posted once the window has seen `panels` panel changes; the
// machine is then waiting in a state without pending work.
struct Phase {
    // Counts every panel change since Run, not those of this phase alone, so later phases carry
    // larger numbers, e.g. 4 then 5.
    size_t panels = 0;
    std::vector<Post> posts;
};

// A case with an empty `then` queues all its posts, Exit included, before the machine runs; cases
// that wait on panels send Exit in their last phase.
struct TableCase {
    const char* name;
    S start;
    std::vector<Post> before; // queued before the machine runs
    std::vector<Phase> then;
    // States entered after the start, in order; the starting state itself never appears.
    std::vector<S> trail;
    Panels panels;
    // Changes the scripted answers before the controller is made.
    std::function<void(ScriptedWork&)> setup = {};
    // The work's calls, in order, when the case is about them.
    std::optional<std::vector<std::string>> calls = std::nullopt;
};

void PrintTo(const TableCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> Names(const std::vector<S>& trail)
{
    std::vector<std::string> names;
    for (S state : trail)
        names.emplace_back(AppStateName(state));
    return names;
}

// Unless a case sets them, the work gives its default answers: no drive on a scan,
// AppStDownloadPlugin from the device table, a ready drive and a module that loads and accepts its
// data.
const std::vector<TableCase> kCases = {
    {"WelcomeContinueShowsTheLicence",
     S::AppStWelcome,
     {Msg(QV_FWMSG_APP_BTN_CONTINUE), Exit},
     {},
     {S::AppStEULA, S::AppStExiting},
     {{3, 0}}},
    {"WelcomeIgnoresOtherButtons",
     S::AppStWelcome,
     {Msg(QV_FWMSG_APP_BTN_ACCEPT), Msg(QV_FWMSG_APP_BTN_RESCAN), Msg(QV_FWMSG_APP_BTN_UPDATE), Exit},
     {},
     {S::AppStExiting},
     {}},
    {"LicenceAcceptAdjustsStorageThenScans",
     S::AppStEULA,
     {Msg(QV_FWMSG_APP_BTN_ACCEPT)},
     {{2, {Exit}}},
     {S::AppStDetectDrives, S::AppStNoDrive, S::AppStExiting},
     {{4, 0}, {5, 0}},
     {},
     std::vector<std::string>{"ApplyStorageRegistryAdjustment", "DriveEnumerationScan"}},
    {"DetectDrivesConsumesContinue",
     S::AppStDetectDrives,
     {Msg(QV_FWMSG_APP_BTN_CONTINUE), Exit},
     {},
     {S::AppStExiting},
     {},
     {},
     std::vector<std::string>{}},
    {"ScanFindsNoDrive", S::AppStDetectDrives, {}, {{1, {Exit}}}, {S::AppStNoDrive, S::AppStExiting}, {{5, 0}}},
    {"ScanFindsSeveralDrives",
     S::AppStDetectDrives,
     {},
     {{1, {Exit}}},
     {S::AppStMultipleDrives, S::AppStExiting},
     {{6, 0}},
     [](ScriptedWork& w) { w.scanResult = S::AppStMultipleDrives; }},
    {"ScanFailsWithItsResultCode",
     S::AppStDetectDrives,
     {},
     {{1, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 13}},
     [](ScriptedWork& w) {
         // The scan's own result code goes unchanged onto the closing panel: 13 here gives {15,
         // 13}.
         w.scanResult = S::AppStUpdateComplete;
         w.scanResultCode = 13;
     }},
    {"ScanWithoutAnswerIsAGenericFailure",
     S::AppStDetectDrives,
     {},
     {{1, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 17}},
     [](ScriptedWork& w) { w.scanResult = std::nullopt; }},
    {"DeviceTableSendsTheScanPanelTwice",
     S::AppStDetectDrives,
     {},
     {{3, {Exit}}},
     {S::AppStDownloadDevTable, S::AppStWrongLevel, S::AppStExiting},
     {{4, 0}, {4, 0}, {9, 0}},
     [](ScriptedWork& w) {
         // The scan leads to the device table, which answers AppStWrongLevel, so panel 4 is sent
         // twice before panel 9, three changes in all before Exit.
         w.scanResult = S::AppStDownloadDevTable;
         w.devTableResult = S::AppStWrongLevel;
     }},
    {"RescanOnNoDriveScansAgain",
     S::AppStNoDrive,
     {Msg(QV_FWMSG_APP_BTN_RESCAN)},
     {{2, {Exit}}},
     {S::AppStDetectDrives, S::AppStNoDrive, S::AppStExiting},
     {{4, 0}, {5, 0}}},
    {"RescanOnMultipleDrivesScansAgain",
     S::AppStMultipleDrives,
     {Msg(QV_FWMSG_APP_BTN_RESCAN)},
     {{2, {Exit}}},
     {S::AppStDetectDrives, S::AppStNoDrive, S::AppStExiting},
     {{4, 0}, {5, 0}}},
    {"RescanOnWrongLevelScansAgain",
     S::AppStWrongLevel,
     {Msg(QV_FWMSG_APP_BTN_RESCAN)},
     {{2, {Exit}}},
     {S::AppStDetectDrives, S::AppStNoDrive, S::AppStExiting},
     {{4, 0}, {5, 0}}},
    {"RescanOnNotAdminCloses", S::AppStNotAdmin, {Msg(QV_FWMSG_APP_BTN_RESCAN)}, {}, {S::AppStExiting}, {}},
    {"ErasedDriveIsOfferedForTheUpdate",
     S::AppStDriveLockedOut,
     {Msg(QV_FWMSG_APP_BTN_ERASE), Exit},
     {},
     {S::AppStConfirmDrive, S::AppStExiting},
     {{10, 0}}},
    {"FailedEraseEndsTheRun",
     S::AppStDriveLockedOut,
     {Msg(QV_FWMSG_APP_BTN_ERASE), Exit},
     {},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 17}},
     [](ScriptedWork& w) { w.eraseCode = 3; }},
    {"DeviceTableLeadsToThePackageAndConfirmation",
     S::AppStDownloadDevTable,
     {},
     {{3, {Exit}}},
     {S::AppStDownloadPlugin, S::AppStConfirmDrive, S::AppStExiting},
     {{4, 0}, {4, 0}, {10, 0}}},
    {"NewerDriveFirmwareEndsTheRun",
     S::AppStDownloadDevTable,
     {},
     {{2, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{4, 0}, {15, 19}},
     [](ScriptedWork& w) {
         // The device table's code 19 becomes the closing panel's result after the first panel 4.
         w.devTableResult = S::AppStUpdateComplete;
         w.devTableResultCode = 19;
     }},
    {"UnlockedDriveGoesOnToThePackage",
     S::AppStPasswordEntry,
     {Msg(QV_FWMSG_APP_DRIVE_UNLOCKED)},
     {{2, {Exit}}},
     {S::AppStDownloadPlugin, S::AppStConfirmDrive, S::AppStExiting},
     {{4, 0}, {10, 0}}},
    {"LockedOutDriveOffersTheErase",
     S::AppStPasswordEntry,
     {Msg(QV_FWMSG_APP_DRIVE_LOCKED_OUT), Exit},
     {},
     {S::AppStDriveLockedOut, S::AppStExiting},
     {{7, 0}}},
    {"PasswordPanelFailureEndsTheRun",
     S::AppStPasswordEntry,
     {Msg(QV_FWMSG_APP_UI_EXCEPTION), Exit},
     {},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 17}}},
    {"FailedPackageDownloadEndsTheRun",
     S::AppStDownloadPlugin,
     {},
     {{1, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 8}},
     [](ScriptedWork& w) {
         // A failed plug-in download ends on the closing panel with pluginResultCode as its
         // result, 8 here.
         w.pluginOk = false;
         w.pluginResultCode = 8;
     }},
    {"UpdateRunsTheModuleToItsVerdict",
     S::AppStConfirmDrive,
     {Msg(QV_FWMSG_APP_BTN_UPDATE)},
     {{4, {Ready(18)}}, {5, {Exit}}},
     {S::AppStLoadBridgeDll, S::StDllDataInit, S::StDllWaitUntilDone, S::AppStUpdateComplete, S::AppStExiting},
     {{14, 0}, {14, 0}, {14, 0}, {14, 0}, {15, 18}},
     {},
     std::vector<std::string>{"NextDriveUpdateState AppStLoadBridgeDll", "CheckBeforeFlash", "IsModuleLoaded",
                              "LoadAndStartModule", "SendDllDataInit", "SendDllUpdate", "TakeReadyForUnload",
                              "ReleaseDllMsg DllReadyForUnload", "FinishModuleRun"}},
    {"UpdateOfALockedDriveAsksForThePassword",
     S::AppStConfirmDrive,
     {Msg(QV_FWMSG_APP_BTN_UPDATE), Exit},
     {},
     {S::AppStPasswordEntry, S::AppStExiting},
     {{14, 0}, {11, 0}},
     [](ScriptedWork& w) { w.nextDriveResult = S::AppStPasswordEntry; }},
    {"UpdateOfALockedOutDriveOffersTheErase",
     S::AppStConfirmDrive,
     {Msg(QV_FWMSG_APP_BTN_UPDATE), Exit},
     {},
     {S::AppStDriveLockedOut, S::AppStExiting},
     {{14, 0}, {7, 0}},
     [](ScriptedWork& w) { w.nextDriveResult = S::AppStDriveLockedOut; }},
    {"UpdateOfADriveInUseEndsTheRun",
     S::AppStConfirmDrive,
     {Msg(QV_FWMSG_APP_BTN_UPDATE), Exit},
     {},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{14, 0}, {15, 14}},
     [](ScriptedWork& w) {
         // A drive that cannot be updated ends with its code 14 on the closing panel, after the
         // first panel 14.
         w.nextDriveResult = S::AppStUpdateComplete;
         w.nextDriveResultCode = 14;
     }},
    {"ModuleThatFailsToLoadEndsWithResult9",
     S::AppStLoadBridgeDll,
     {},
     {{1, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 9}},
     [](ScriptedWork& w) { w.loadOk = false; },
     std::vector<std::string>{"CheckBeforeFlash", "IsModuleLoaded", "LoadAndStartModule"}},
    {"RefusalRightBeforeTheFlashEndsWithItsResultAndNoModule",
     S::AppStLoadBridgeDll,
     {},
     {{1, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 20}},
     [](ScriptedWork& w) { w.preFlashResult = 20; },
     std::vector<std::string>{"CheckBeforeFlash"}},
    {"ModuleRefusingDataInitEndsWithResult9",
     S::AppStLoadBridgeDll,
     {},
     {{1, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 9}},
     [](ScriptedWork& w) { w.dataInitOk = false; }},
    {"LoadedModuleIsNotLoadedAgain",
     S::AppStLoadBridgeDll,
     {},
     {{2, {Ready(15)}}, {3, {Exit}}},
     {S::StDllDataInit, S::StDllWaitUntilDone, S::AppStUpdateComplete, S::AppStExiting},
     {{14, 0}, {14, 0}, {15, 15}},
     [](ScriptedWork& w) { w.moduleLoaded = true; },
     std::vector<std::string>{"CheckBeforeFlash", "IsModuleLoaded", "SendDllUpdate", "TakeReadyForUnload",
                              "ReleaseDllMsg DllReadyForUnload", "FinishModuleRun"}},
    {"UndeliveredUpdateTellsTheModuleToExitAndEndsWithResult9",
     S::StDllDataInit,
     {},
     {{2, {Exit}}},
     {S::StDllWaitUntilDone, S::AppStUpdateComplete, S::AppStExiting},
     {{14, 9}, {15, 9}},
     [](ScriptedWork& w) { w.updateSent = false; },
     std::vector<std::string>{"SendDllUpdate", "FinishModuleRun"}},
    {"ExitAndUpdateDoNothingInDllDataInit",
     S::StDllDataInit,
     {PriorityExit, Post{QV_FWMSG_APP_BTN_UPDATE, true}},
     {{1, {Ready(18)}}, {2, {Exit}}},
     {S::StDllWaitUntilDone, S::AppStUpdateComplete, S::AppStExiting},
     {{14, 0}, {15, 18}}},
    {"ExitDoesNothingWhileTheModuleWorks",
     S::StDllWaitUntilDone,
     {PriorityExit, Msg(QV_FWMSG_APP_BTN_RESCAN), Msg(QV_FWMSG_APP_BTN_UPDATE), Ready(16)},
     {{1, {Exit}}},
     {S::AppStUpdateComplete, S::AppStExiting},
     {{15, 16}}},
    {"ClosingPanelExitCloses", S::AppStUpdateComplete, {Msg(QV_FWMSG_APP_BTN_RESCAN), Exit}, {}, {S::AppStExiting}, {}},
    {"StartUpAsAdministratorShowsTheWelcome",
     S::AppStInitialize,
     {},
     {{1, {Exit}}},
     {S::AppStWelcome, S::AppStExiting},
     {{2, 0}}},
    {"StartUpWithoutRightsShowsTheNotAdminPanel",
     S::AppStInitialize,
     {},
     {{1, {Exit}}},
     {S::AppStNotAdmin, S::AppStExiting},
     {{1, 0}},
     [](ScriptedWork& w) { w.admin = false; }},
};

// Parameterised over kCases, one test per table case.
class StateTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(StateTable, MessagesLeadToTheTabledStatesPanelsAndResults)
{
    const TableCase& c = GetParam();
    ControllerRig rig;
    // Setup has to run before Make and Run so the controller sees the scripted answers from its
    // first state on.
    if (c.setup)
        c.setup(rig.work);
    rig.Make(c.start);
    // These posts wait in the queue before the machine starts, so the starting state meets them
    // first.
    for (const Post& post : c.before)
        rig.Send(post);
    rig.Run();
    for (const Phase& phase : c.then) {
        // Each phase waits for the total panel count so far; on timeout the message reports how
        // many had arrived.
        ASSERT_TRUE(rig.Window().WaitForPanels(phase.panels)) << "panels so far: " << rig.Window().PanelsSent().size();
        for (const Post& post : phase.posts)
            rig.Send(post);
    }
    // Finish returns Run's exit code, and every case expects 0.
    EXPECT_EQ(rig.Finish(), 0);

    EXPECT_EQ(Names(rig.Trail()), Names(c.trail));
    EXPECT_EQ(rig.Window().PanelsSent(), c.panels);
    // Every case ends with the controller in AppStExiting.
    EXPECT_EQ(rig.Controller().CurrentAppState(), S::AppStExiting);
    if (c.calls) {
        // A copy of the calls, compared only when the case lists them.
        std::vector<std::string> calls = rig.work.calls;
        EXPECT_EQ(calls, *c.calls);
    }
}

// Test names come from each case's name, so every name must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(Controller, StateTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// Exit from every panel before the update run ends the program, ahead of
// whatever work the state had still to do.
TEST(ControllerExit, ExitOnAnyPanelBeforeTheUpdateRunCloses)
{
    // Starts at 1, so the state with value 0 is never tried.
    for (size_t i = 1; i < kAppStateCount; ++i) {
        const auto state = static_cast<S>(i);
        // The two module-run states are left out; other cases show Exit does nothing in them.
        if (state == S::StDllDataInit || state == S::StDllWaitUntilDone)
            continue;
        SCOPED_TRACE(AppStateName(state));
        ControllerRig rig;
        rig.Make(state);
        // The priority Exit is queued before Run, so it is handled before any work the starting
        // state would do.
        rig.Send(PriorityExit);
        rig.Run();
        EXPECT_EQ(rig.Finish(), 0);
        EXPECT_EQ(Names(rig.Trail()),
                  Names(state == S::AppStExiting ? std::vector<S>{} : std::vector<S>{S::AppStExiting}));
        EXPECT_TRUE(rig.Window().PanelsSent().empty());
        // The streamed message is only evaluated when the expectation fails, so front() is called
        // only on a non-empty list.
        EXPECT_TRUE(rig.work.calls.empty()) << rig.work.calls.front();
    }
}

} // namespace
