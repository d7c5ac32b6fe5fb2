/*
 * Builds the test harness for CUpdateController. RecordingWindow is registered as the controller's
 * window: it keeps each panel change with a copy of the shared display fields and passes
 * controller-channel messages back to the controller. ScriptedWork answers every work call from
 * preset fields and logs the name of each call. ControllerRig ties them together: Make builds a
 * controller over the shared fields and points the window at it, Run starts its thread, Send posts
 * messages, and Finish joins the thread with a guard. Make has to come before Send or Run.
 */
#include "ControllerRig.h"

#include "controller/ControllerData.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/FwMsgCatalogue.h"
#include "platform/RegisteredWindowMessages.h"
#include "platform/WindowChannelRegistry.h"
#include "platform/window_post.h"
#include "strings/LocaleMgrTmx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>

namespace controller_tests {

namespace {

// Correct code never comes near this; a machine that does not stop ends the
// test program instead of hanging the run.
constexpr std::chrono::seconds kGuard{10};

uint32_t GuiChannelId()
{
    // Post compares incoming ids against this, so it depends on the name giving the same id the
    // controller posts with.
    return platform::RegisterWindowMessage(CUpdateController::kAppGuiChanMsgTypeName);
}

uint32_t ContChannelId()
{
    return platform::RegisterWindowMessage(CUpdateController::kAppContChanMsgTypeName);
}

// The controller looks its texts up in the shipped translation file, as the
// program does. It is read before the first test, while no log is open, so no
// test's log holds its lines.
class ShippedEnglishTexts : public ::testing::Environment {
public:
    // Loaded once for the whole test program, through the global environment below.
    void SetUp() override { LocaleMgrTmx::CreateInstance(QV_LOCALE_DIR, UiCulture::English()); }
    void TearDown() override { LocaleMgrTmx::DeleteInstance(); }
};

// GoogleTest takes ownership of the environment; the variable exists only so that registration
// happens at static initialisation.
[[maybe_unused]] const auto* const kShippedEnglishTexts = ::testing::AddGlobalTestEnvironment(new ShippedEnglishTexts);

} // namespace

// Returning true takes ownership of the record: panel changes are recorded and deleted here, and
// controller-channel records pass to the controller's queue. Returning false leaves the record
// with the caller, as Send relies on.
bool RecordingWindow::Post(uint32_t messageId, void* record, uintptr_t param2)
{
    auto* msg = static_cast<CQvFwUpdMsg*>(record);
    if (m_throw)
        throw std::runtime_error("window gone");
    if (m_refuse || msg == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (messageId == GuiChannelId() && msg->GetMsgId() == QV_FWMSG_DLG_CHANGE_PANEL) {
        const auto& data = static_cast<CFwMsgDlgChangePanel*>(msg)->Data();
        // m_fields is copied as it stands when the change arrives, which is what the tests inspect
        // later.
        m_changes.push_back({data.m_panelId, data.m_resultCode, m_fields});
        CQvFwUpdMsg::DeleteRecord(msg);
        // Wakes WaitForPanels, which re-checks the count under the same lock.
        m_changed.notify_all();
        return true;
    }
    if (messageId == ContChannelId() && m_controller != nullptr)
        return param2 != 0 ? m_controller->PostPriorityMsg(msg) : m_controller->PostMsg(msg);
    return false;
}

void RecordingWindow::ForwardTo(CUpdateController* controller)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_controller = controller;
}

bool RecordingWindow::WaitForPanels(size_t n)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate protects against spurious wakeups; false means fewer than n changes arrived
    // within kGuard.
    return m_changed.wait_for(guard, kGuard, [&] { return m_changes.size() >= n; });
}

std::vector<PanelChange> RecordingWindow::Changes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy taken under the lock, so the caller can read it while the controller's thread
    // keeps posting.
    return m_changes;
}

Panels RecordingWindow::PanelsSent() const
{
    Panels panels;
    for (const PanelChange& change : Changes())
        panels.emplace_back(change.panel, change.result);
    return panels;
}

bool ScriptedWork::GetEnvironmentData(ControllerData& data, const std::filesystem::path&, const std::filesystem::path&)
{
    calls.push_back("GetEnvironmentData");
    data.m_env.m_supportUrl = supportUrl;
    // folder is set by the ControllerRig constructor to the rig's own folder.
    data.m_env.m_driveDataStoreFile = folder / "DriveDataStore.ini";
    return environmentOk;
}

bool ScriptedWork::GetAppVersion(ControllerData& data)
{
    calls.push_back("GetAppVersion");
    if (versionOk)
        data.m_appVersion = appVersion;
    return versionOk;
}

bool ScriptedWork::IsOs32Bit()
{
    calls.push_back("IsOs32Bit");
    return os32Bit;
}

bool ScriptedWork::GetXmlPidTable(ControllerData&)
{
    calls.push_back("GetXmlPidTable");
    return pidTableOk;
}

bool ScriptedWork::IsUserAdmin()
{
    calls.push_back("IsUserAdmin");
    return admin;
}

void ScriptedWork::ApplyStorageRegistryAdjustment(ControllerData&)
{
    calls.push_back("ApplyStorageRegistryAdjustment");
}

std::optional<AppState> ScriptedWork::DriveEnumerationScan(ControllerData& data)
{
    calls.push_back("DriveEnumerationScan");
    if (onScan)
        onScan(data);
    // A code of 0 leaves the controller's result code as it was; the other scripted steps follow
    // the same rule.
    if (scanResultCode != 0)
        data.m_resultCode = scanResultCode;
    return scanResult;
}

AppState ScriptedWork::GetDeviceTableAndChooseFirmware(ControllerData& data)
{
    calls.push_back("GetDeviceTableAndChooseFirmware");
    data.m_device.m_newFwVersionText = newFwVersionText;
    if (devTableResultCode != 0)
        data.m_resultCode = devTableResultCode;
    return devTableResult;
}

bool ScriptedWork::DownloadPluginFiles(ControllerData& data)
{
    calls.push_back("DownloadPluginFiles");
    if (!pluginOk)
        data.m_resultCode = pluginResultCode;
    return pluginOk;
}

AppState ScriptedWork::NextDriveUpdateState(ControllerData& data, AppState next)
{
    calls.push_back(std::string("NextDriveUpdateState ") + AppStateName(next));
    if (nextDriveResultCode != 0)
        data.m_resultCode = nextDriveResultCode;
    // When nextDriveResult is empty, the state the controller asked for passes through unchanged.
    return nextDriveResult.value_or(next);
}

int ScriptedWork::EraseAndFormat(ControllerData&, const std::string& volumeLabel)
{
    calls.push_back("EraseAndFormat " + volumeLabel);
    eraseLabel = volumeLabel;
    return eraseCode;
}

unsigned ScriptedWork::CheckBeforeFlash(ControllerData&)
{
    calls.push_back("CheckBeforeFlash");
    return preFlashResult;
}

bool ScriptedWork::IsModuleLoaded() const
{
    // This method is const but still appends to calls.
    calls.push_back("IsModuleLoaded");
    return moduleLoaded;
}

bool ScriptedWork::LoadAndStartModule(ControllerData&, QvFwChannelValues&)
{
    calls.push_back("LoadAndStartModule");
    return loadOk;
}

bool ScriptedWork::SendDllDataInit(const QvFwChannelValues&)
{
    calls.push_back("SendDllDataInit");
    return dataInitOk;
}

bool ScriptedWork::SendDllUpdate(ControllerData&)
{
    calls.push_back("SendDllUpdate");
    return updateSent;
}

// Uses the program's own reading of the record, so the thread and the code come from the message
// as the program would take them; a record it rejects returns false and leaves data untouched.
bool ScriptedWork::TakeReadyForUnload(ControllerData& data, const CQvFwUpdMsg& msg)
{
    calls.push_back("TakeReadyForUnload");
    // The program's own reading of the verdict.
    const std::optional<UpdateModuleHost::ReadyForUnload> ready = m_verdictHost.TakeReadyForUnload(msg);
    if (!ready)
        return false;
    data.m_moduleThread = ready->thread;
    data.m_resultCode = static_cast<unsigned>(ready->resultCode);
    return true;
}

void ScriptedWork::FinishModuleRun(ControllerData&)
{
    calls.push_back("FinishModuleRun");
}

bool ScriptedWork::ReleaseDllMsg(CQvFwUpdMsg* msg)
{
    // The name is taken before the record is deleted; the record is owned here from this point.
    calls.push_back("ReleaseDllMsg " + msg->Name());
    CQvFwUpdMsg::DeleteRecord(msg);
    return true;
}

// The caller owns the record until a post accepts it.
CQvFwUpdMsg* NewReadyForUnload(int resultCode)
{
    auto* msg = static_cast<CFwMsgDllReadyForUnload*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLL_READY_FOR_UNLOAD));
    msg->Data().m_resultCode = resultCode;
    return msg;
}

// The window keeps a reference to fields, the same object Make gives the controller, and
// registration lets posts to the handle reach it.
ControllerRig::ControllerRig() : m_window(std::make_shared<RecordingWindow>(fields))
{
    work.folder = dir.Path();
    m_windowHandle = platform::WindowChannelRegistry::Register(m_window);
}

ControllerRig::~ControllerRig()
{
    // The thread goes first, then forwarding stops, so a late post cannot reach the controller
    // that is destroyed after this body.
    m_thread.reset();
    m_window->ForwardTo(nullptr);
    platform::WindowChannelRegistry::Unregister(m_windowHandle);
}

CUpdateController& ControllerRig::Make(AppState start, ControllerWork* useWork)
{
    // The rig's ScriptedWork is used unless another work is passed in.
    m_controller = std::make_unique<CUpdateController>(fields, useWork != nullptr ? *useWork : work, strings, start);
    m_controller->SetChannelInfo(m_windowHandle, dir.Path().string(), (dir / "Ref/UpdaterConfig.ini").string(), 1);
    // Each state the controller enters is appended to the trail that Trail() returns.
    m_controller->SetStateObserver([this](AppState state) { m_trail.push_back(state); });
    m_window->ForwardTo(m_controller.get());
    return *m_controller;
}

void ControllerRig::Send(const Post& post)
{
    // A module's verdict goes through the window channel rather than the queue, with priority
    // passed as param2 1.
    if (post.id == QV_FWMSG_DLL_READY_FOR_UNLOAD) {
        // The module's way in: a window message on the channel it was given.
        CQvFwUpdMsg* record = NewReadyForUnload(post.moduleResult);
        // A return of 0 means nothing took the record, so it is deleted here.
        if (QvPostWindowMessage(m_windowHandle, ContChannelId(), record, post.priority ? 1 : 0) == 0)
            CQvFwUpdMsg::DeleteRecord(record);
        return;
    }
    CQvFwUpdMsg* msg = CQvFwUpdMsg::CreateMsgFromId(post.id);
    if (post.priority)
        m_controller->PostPriorityMsg(msg);
    else
        m_controller->PostMsg(msg);
}

void ControllerRig::Run()
{
    // The controller starts running as soon as the thread object is built.
    m_thread = std::make_unique<ControllerThread>(*m_controller);
}

int ControllerRig::Finish()
{
    ControllerThread* thread = m_thread.get();
    // The join runs on a separate thread so that a controller that never stops can be noticed; the
    // process is aborted because the future could not be abandoned without blocking.
    auto done = std::async(std::launch::async, [thread] { return thread->Join(); });
    if (done.wait_for(kGuard) != std::future_status::ready) {
        std::fprintf(stderr, "the controller never stopped\n");
        std::abort();
    }
    return done.get();
}

} // namespace controller_tests
