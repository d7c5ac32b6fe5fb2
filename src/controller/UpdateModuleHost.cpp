/*
 * Loads an update module library, maps its six entry points and runs the message exchange with it.
 * The module allocates each record, the host fills it by the record's kind and sends it back, and
 * from then on the module owns the record. Calls must come in order: LoadBrDll first, then
 * InterfaceVersionMatchesDLL, StartDllControlThread and the sends. Each later call checks
 * m_hModule and its entry point and fails with a log line until they are set. The run ends with
 * FinishModuleRun. It checks whether the program has released the module's records, sends DllExit,
 * then waits on the module thread's exit event under the alarm. The host registers its platform
 * backend with ModuleHostServices for as long as it lives.
 */
#include "controller/UpdateModuleHost.h"

#include "controller/ModuleHostServices.h"
#include "controller/ModuleThread.h"
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/TextFormat.h"
#include "framework/Utf16Text.h"
#include "platform/DynamicLibrary.h"

#include <cerrno>
#include <functional>
#include <span>
#include <system_error>

namespace {

// The log lines keep the CUpdateController method names, so each line names the step that failed.
constexpr const char* kLoadPrefix = "*** SW_ERROR *** CUpdateController::LoadBrDll -";
constexpr const char* kVersionPrefix = "*** SW_ERROR *** CUpdateController::InterfaceVersionMatchesDLL -";
constexpr const char* kStartPrefix = "*** SW_ERROR *** CUpdateController::StartDllControlThread -";
constexpr const char* kAllocPrefix = "*** SW_ERROR *** CUpdateController::AllocateDllMsg -";
constexpr const char* kSendPrefix = "*** SW_ERROR *** CUpdateController::SendInterfaceMsgToDll -";
// DllUpdate's sender reports under the DllDataInit sender's name, as it always has.
constexpr const char* kDataInitPrefix = "*** SW_ERROR *** CUpdateController::SendDllDataInitToDll -";
constexpr const char* kStaticPrefix = "*** SW_ERROR *** CUpdateController::SendStaticMsgToDll -";
constexpr const char* kWaitPrefix = "CUpdateController::m_fStDllWaitUntilDone -";

void Log(const std::string& line)
{
    WriteLogIfOpen(line);
}

// Views a message's header as the full record of one kind. This is only sound for a record whose
// id matches that kind, which AllocateDllMsg checks before handing a message out.
template <typename Record> Record& RecordOf(CQvFwUpdMsg* msg)
{
    return *reinterpret_cast<Record*>(&msg->Header());
}

} // namespace

UpdateModuleHost::UpdateModuleHost(QvFwChannelValues& channel, const std::vector<std::string>& instanceIds,
                                   platform::PlatformBackend* backend, uint32_t exitAlarmMs)
    : m_channel(channel), m_instanceIds(instanceIds), m_exitAlarmMs(exitAlarmMs)
{
    // Modules reach their drive through ModuleHostServices, so the backend is registered there for
    // as long as this host holds it.
    UseBackend(backend);
}

UpdateModuleHost::~UpdateModuleHost()
{
    // ClearBackend forgets it only if it is still this one, so another owner's backend set since
    // stays.
    if (m_backend != nullptr)
        ModuleHostServices::ClearBackend(m_backend);
}

void UpdateModuleHost::UseBackend(platform::PlatformBackend* backend)
{
    // A different earlier backend is forgotten first. Passing null leaves ModuleHostServices with
    // no backend, so module disk calls fail.
    if (m_backend != nullptr && m_backend != backend)
        ModuleHostServices::ClearBackend(m_backend);
    m_backend = backend;
    if (backend != nullptr)
        ModuleHostServices::SetBackend(backend);
}

bool UpdateModuleHost::EntryPointsMapped() const
{
    // All six must be present. A module missing any of them is treated as not loaded for calls.
    return m_startDllControlThread != nullptr && m_getFwUpdDllVersion != nullptr && m_allocFwUpdDllMsg != nullptr &&
           m_sendFwUpdDllMsg != nullptr && m_deleteDllMsg != nullptr && m_appHasReleasedAllDllMsgs != nullptr;
}

void UpdateModuleHost::ForgetEntryPoints()
{
    m_startDllControlThread = nullptr;
    m_getFwUpdDllVersion = nullptr;
    m_allocFwUpdDllMsg = nullptr;
    m_sendFwUpdDllMsg = nullptr;
    m_deleteDllMsg = nullptr;
    m_appHasReleasedAllDllMsgs = nullptr;
}

bool UpdateModuleHost::LoadBrDll(const std::filesystem::path& folder, const std::string& file)
{
    try {
        // A second load is refused, even after a load whose entry points failed, because m_hModule
        // is set in that case too.
        if (m_hModule != nullptr) {
            Log(FormatText("%s DLL %s Has Already been loaded", kLoadPrefix, file.c_str()));
            return false;
        }
        // There is no process-wide library folder to set here: the module is
        // opened by its full path and finds its own dependencies beside it
        // through its run path ($ORIGIN). A folder that is not there is
        // reported the same way and the load goes on, to fail on the file.
        std::error_code ec;
        // A path that exists but is not a folder reports ENOTDIR, since is_directory then returns
        // false without an error code.
        if (!std::filesystem::is_directory(folder, ec))
            Log(FormatText("%s SetDllDirectory failed for %s, error:%ld", kLoadPrefix, folder.c_str(),
                           static_cast<long>(ec ? ec.value() : ENOTDIR)));

        const std::filesystem::path path = folder / file;
        platform::DynamicLibrary library = platform::DynamicLibrary::Open(path);
        if (!library.IsLoaded()) {
            // A missing file reports ENOENT. Otherwise the library's own error number is used, or
            // ENOEXEC when it gives none.
            const int error = !std::filesystem::exists(path, ec)
                                  ? ENOENT
                                  : (library.ErrorNumber() != 0 ? library.ErrorNumber() : ENOEXEC);
            Log(FormatText("%s LoadLibarayEx failed for %s, error:%ld", kLoadPrefix, file.c_str(),
                           static_cast<long>(error)));
            return false;
        }
        // The six pointers are checked together below, not one by one.
        m_startDllControlThread = library.Function<QvStartDllControlThreadFn>("StartDllControlThread");
        m_getFwUpdDllVersion = library.Function<QvGetFwUpdDllVersionFn>("GetFwUpdDllVersion");
        m_allocFwUpdDllMsg = library.Function<QvAllocFwUpdDllMsgFn>("AllocFwUpdDllMsg");
        m_sendFwUpdDllMsg = library.Function<QvSendFwUpdDllMsgFn>("SendFwUpdDllMsg");
        m_deleteDllMsg = library.Function<QvDeleteDllMsgFn>("DeleteDllMsg");
        m_appHasReleasedAllDllMsgs = library.Function<QvAppHasReleasedAllDllMsgsFn>("AppHasReleasedAllDllMsgs");
        // The module is never unloaded: its thread may outlive the wait for
        // it, and its records may still be in the program's hands.
        void* const module = library.KeepLoaded();
        // The handle is recorded before the entry-point check. Because of that, a library without
        // its full table still blocks a second LoadBrDll and still reaches the channel.
        m_hModule = module;
        m_moduleFile = file;
        m_channel.moduleHandle = module;
        if (!EntryPointsMapped()) {
            // The library stays loaded, but none of its functions is called:
            // a module without its full table is not one this program knows.
            ForgetEntryPoints();
            Log(FormatText("%s GetProcAddress failed for at least one of the functions, error:%ld", kLoadPrefix,
                           static_cast<long>(ENOENT)));
            return false;
        }
        return true;
    } catch (...) {
        Log(FormatText("%s Unexpected exception for DLL: %s", kLoadPrefix, file.c_str()));
        return false;
    }
}

bool UpdateModuleHost::InterfaceVersionMatchesDLL()
{
    if (m_hModule == nullptr || !EntryPointsMapped()) {
        Log(FormatText("%s DLL functions not yet mapped", kVersionPrefix));
        return false;
    }
    // A reported version of 0 is read as a failure to get the version, not as a mismatch.
    const uint32_t version = m_getFwUpdDllVersion();
    if (version == 0) {
        Log(FormatText("%s failed to get the DLL interface version %s", kVersionPrefix, m_moduleFile.c_str()));
        return false;
    }
    if (version != QV_MODULE_INTERFACE_VERSION) {
        Log(FormatText("%s Interface Versions do not match, UpdateController:%d, BridgeDllController:%ld",
                       kVersionPrefix, static_cast<int>(QV_MODULE_INTERFACE_VERSION), static_cast<long>(version)));
        return false;
    }
    return true;
}

QvModuleThreadObject* UpdateModuleHost::StartDllControlThread()
{
    if (m_hModule == nullptr || m_startDllControlThread == nullptr) {
        Log(FormatText("%s DLL functions not yet mapped", kStartPrefix));
        return nullptr;
    }
    // The returned object is the module's. Its handle is what later comes back in
    // DllReadyForUnload.
    QvModuleThreadObject* const thread = m_startDllControlThread();
    if (thread == nullptr)
        Log(FormatText("%s failed to start the DLL thread %s", kStartPrefix, m_moduleFile.c_str()));
    return thread;
}

const char* UpdateModuleHost::CatalogueName(int32_t msgId)
{
    // Ids 1 to 36 map to the 0-based catalogue. For example, msgId 1 gives entry 0. An id of 0, 37
    // or a negative id gives "Invalid".
    return msgId >= 1 && msgId <= 36 ? CQvFwUpdMsg::MsgIdToName(msgId - 1) : "Invalid";
}

CQvFwUpdMsg* UpdateModuleHost::AllocateDllMsg(int32_t msgId)
{
    // Stays null until the name is known, so the catch can tell whether to log the name or the
    // number.
    const char* name = nullptr;
    try {
        name = CatalogueName(msgId);
        if (m_hModule == nullptr) {
            Log(FormatText("%s DLL not yet loaded, msg %s", kAllocPrefix, name));
            return nullptr;
        }
        if (m_allocFwUpdDllMsg == nullptr) {
            Log(FormatText("%s DLL function AllocFwUpdDllMsg not yet mapped, msg %s", kAllocPrefix, name));
            return nullptr;
        }
        // The record comes from the module's allocator, which is why every path that does not send
        // it gives it back through DeleteDllMsg.
        QvFwUpdMsgHeader* const record = m_allocFwUpdDllMsg(static_cast<uint32_t>(msgId));
        if (record == nullptr) {
            Log(FormatText("%s failed to allocate msg %s", kAllocPrefix, name));
            return nullptr;
        }
        // The payload is written by its kind's layout: a record of another
        // kind (a smaller one) would be written past its end. Such a record
        // goes straight back to the module.
        if (record->m_nMsgId != msgId) {
            Log(FormatText("%s failed to allocate msg %s", kAllocPrefix, name));
            // Without a mapped DeleteDllMsg the mismatched record is simply not used.
            if (m_deleteDllMsg != nullptr)
                m_deleteDllMsg(record);
            return nullptr;
        }
        // The wrapper views the module's record in place. The record still belongs to the module.
        return CQvFwUpdMsg::FromRecord(record);
    } catch (...) {
        if (name != nullptr)
            Log(FormatText("%s unknown exception for msg %s", kAllocPrefix, name));
        else
            Log(FormatText("%s unknown exception for msgId %d occurred", kAllocPrefix, static_cast<int>(msgId)));
        return nullptr;
    }
}

// The first parameter is not used. SendFwUpdDllMsg is always called with null there.
bool UpdateModuleHost::SendInterfaceMsgToDll(void* /*ignored*/, CQvFwUpdMsg* msg)
{
    if (msg == nullptr) {
        Log(FormatText("%s passed NULL msg", kSendPrefix));
        return false;
    }
    // The name is taken before sending, because the record may be gone once the module has it.
    std::string name;
    bool named = false;
    try {
        name = msg->Name();
        named = true;
        if (m_hModule == nullptr) {
            Log(FormatText("%s DLL not loaded to send msg %s to the DLL", kSendPrefix, name.c_str()));
            return false;
        }
        if (m_sendFwUpdDllMsg == nullptr) {
            Log(FormatText("%s DLL function SendFwUpdDllMsg() not mapped to send msg %s to the DLL", kSendPrefix,
                           name.c_str()));
            return false;
        }
        // From here on the record is the module's, whatever it answers.
        if (m_sendFwUpdDllMsg(nullptr, &msg->Header()) == 0) {
            // The record is not released here. After the call the module holds it even on failure.
            Log(FormatText("%s failed to send msg %s to the DLL", kSendPrefix, name.c_str()));
            return false;
        }
        return true;
    } catch (...) {
        if (named)
            Log(FormatText("%s unknown exception for msg %s", kSendPrefix, name.c_str()));
        else
            Log(FormatText("%s unknown exception occurred", kSendPrefix));
        return false;
    }
}

// Allocates a record of msgId, lets `fill` write its payload and sends it. An empty fill sends the
// record as the module allocated it.
bool UpdateModuleHost::SendRecordToDll(int32_t msgId, const char* prefix, const std::function<void(CQvFwUpdMsg&)>& fill)
{
    CQvFwUpdMsg* msg = nullptr;
    try {
        msg = AllocateDllMsg(msgId);
        if (msg == nullptr)
            return false;
        if (fill)
            fill(*msg);
        // From here on the record is the module's, whatever happens.
        CQvFwUpdMsg* const sent = msg;
        // Cleared before the send so that a throw from the send is not answered by releasing a
        // record the module may already own.
        msg = nullptr;
        return SendInterfaceMsgToDll(nullptr, sent);
    } catch (...) {
        // Named once the record is there; one that never reached the module
        // goes back to it, so it does not count as kept by the program.
        if (msg != nullptr) {
            // Only a record that never reached the module is released, through the module's
            // DeleteDllMsg.
            Log(FormatText("%s unknown exception for msg %s", prefix, CatalogueName(msgId)));
            (void)ReleaseDllMsg(msg);
        } else {
            Log(FormatText("%s unknown exception occurred", prefix));
        }
        return false;
    }
}

bool UpdateModuleHost::SendDllDataInitToDll()
{
    return SendRecordToDll(QV_FWMSG_DLL_DATA_INIT, kDataInitPrefix, [this](CQvFwUpdMsg& msg) {
        auto& record = RecordOf<QvFwMsgDllDataInitRecord>(&msg);
        record.m_contChanMsgId = m_channel.contChanMsgId;
        record.m_guiChanMsgId = m_channel.guiChanMsgId;
        record.m_mainWindow = m_channel.mainWindow;
        record.m_uiThreadId = m_channel.uiThreadId;
        // The module itself, whatever the channel values were given since.
        record.m_moduleHandle = m_hModule;
    });
}

bool UpdateModuleHost::SendDllUpdateToDll(const ModuleUpdateData& data)
{
    // Its failures carry the DllDataInit sender's prefix, as they always have.
    return SendRecordToDll(QV_FWMSG_DLL_UPDATE, kDataInitPrefix, [this, &data](CQvFwUpdMsg& msg) {
        auto& record = RecordOf<QvFwMsgDllUpdateRecord>(&msg);
        // Each text goes into a fixed char16_t array in the record, bounded by the span over that
        // array.
        WriteUtf16Field(std::span<char16_t>(record.m_productName), data.productName);
        WriteUtf16Field(std::span<char16_t>(record.m_serialNumber), data.serialNumber);
        record.m_productId = data.productId;
        record.m_vendorId = data.vendorId;
        record.m_firmwareVersion = data.firmwareVersion;
        // The module gets a pointer to this host's instance-id list, not a copy of its contents.
        record.m_instanceIds = &m_instanceIds;
        WriteUtf16Field(std::span<char16_t>(record.m_firmwarePath), data.firmwareFile);
    });
}

bool UpdateModuleHost::SendStaticMsgToDll()
{
    // DllExit carries no payload. FinishModuleRun sends it to ask the module's thread to end.
    return SendRecordToDll(QV_FWMSG_DLL_EXIT, kStaticPrefix, {});
}

bool UpdateModuleHost::ReleaseDllMsg(CQvFwUpdMsg* msg)
{
    // False when the module gave no DeleteDllMsg or msg is null, so nothing is released then.
    if (m_deleteDllMsg == nullptr || msg == nullptr)
        return false;
    return m_deleteDllMsg(&msg->Header()) != 0;
}

bool UpdateModuleHost::AppHasReleasedAllDllMsgs()
{
    // A module without this function counts as drained.
    return m_appHasReleasedAllDllMsgs == nullptr || m_appHasReleasedAllDllMsgs() != 0;
}

bool UpdateModuleHost::WaitForModuleThread(uintptr_t thread, uint32_t milliseconds)
{
    // Find returns null for any handle ModuleThread did not give out, so a module's bad handle
    // only makes the wait fail.
    const std::shared_ptr<ModuleThread> found = ModuleThread::Find(thread);
    if (!found)
        return false;
    CQvFwUpdWaitable* const event = &found->ExitEvent();
    // WaitForAny over one event returns index 0 only when that event is set. A time-out or any
    // other result gives false.
    return CQvFwUpdWaitable::WaitForAny(std::span(&event, 1), milliseconds) == 0;
}

uint32_t UpdateModuleHost::WaitForModuleThreadWithAlarm(uintptr_t thread)
{
    // Without a thread to wait for, the alarm would only pass its 5 seconds
    // and call that a time-out.
    const std::shared_ptr<ModuleThread> found = ModuleThread::Find(thread);
    if (!found)
        return CQvFwUpdTimerAlarm::kWaitFailed;
    // Returns the alarm's own outcome codes, which FinishModuleRun tells apart in its log.
    return CQvFwUpdTimerAlarm(m_exitAlarmMs).Wait(&found->ExitEvent());
}

std::optional<UpdateModuleHost::ReadyForUnload> UpdateModuleHost::TakeReadyForUnload(const CQvFwUpdMsg& msg)
{
    // Any other message is left to the caller, and nothing is waited for.
    if (msg.GetMsgId() != QV_FWMSG_DLL_READY_FOR_UNLOAD)
        return std::nullopt;
    const auto& record = *reinterpret_cast<const QvFwMsgDllReadyForUnloadRecord*>(&msg.Header());
    ReadyForUnload ready;
    // The thread handle and the result code come from the module's record as they are. The handle
    // is only looked up, never trusted.
    ready.thread = record.m_thread;
    ready.resultCode = record.m_resultCode;
    Log(FormatText("%s Received DLL Return Code:%d", kWaitPrefix, static_cast<int>(ready.resultCode)));
    // The outcome does not matter: the wait after DllExit is the one that counts.
    (void)WaitForModuleThread(ready.thread, kReadyWaitMilliseconds);
    return ready;
}

uint32_t UpdateModuleHost::FinishModuleRun(uintptr_t thread)
{
    // Checked before DllExit is sent, so the log line tells whether all records were back when the
    // module was asked to end.
    const bool drained = AppHasReleasedAllDllMsgs();
    (void)SendStaticMsgToDll();
    const uint32_t outcome = WaitForModuleThreadWithAlarm(thread);
    const char* const drainText = drained ? "- DLL Msgs Drained" : "- DLL Msgs Not Drained";
    // The outcome goes to the log with the drain state and is returned unchanged. Only time-out
    // and signalled have their own text.
    if (outcome == CQvFwUpdTimerAlarm::kTimerElapsed)
        Log(FormatText("%s Terminated by Timeout %s", kWaitPrefix, drainText));
    else if (outcome == CQvFwUpdTimerAlarm::kObjectSignalled)
        Log(FormatText("%s Terminated by Plugin Exit %s", kWaitPrefix, drainText));
    else
        Log(FormatText("%s Terminated by Unexpected Wait Event %s", kWaitPrefix, drainText));
    return outcome;
}
