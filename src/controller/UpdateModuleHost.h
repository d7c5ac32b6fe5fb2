// The program's side of the update module boundary: loading the module for
// the drive's bridge family, checking its interface version, starting its
// control thread, the records sent to it (DllDataInit, DllUpdate, DllExit),
// the records it gives back, and the bounded waits for its thread at the
// end of the run. CUpdateController owns one as a member and calls it from
// its module states; every operation logs its failures with the controller's
// own texts and never throws.
//
// On Linux the module is a shared library loaded with dlopen; it reaches
// the drive and the main window through the host services table
// (ModuleHostServices), whose backend this object installs.
#pragma once

#include "controller/module_api.h"
#include "framework/CQvFwUpdStateMach.h"
#include "framework/CQvFwUpdTimerAlarm.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CQvFwUpdMsg;

namespace platform {
class PlatformBackend;
}

// The fields of DllUpdate as the controller fills them.
struct ModuleUpdateData {
    std::string productName;      // m_productName
    std::string serialNumber;     // m_serialNumber
    uint32_t productId = 0;       // m_scanPid
    uint32_t vendorId = 0;        // m_scanVid
    uint32_t firmwareVersion = 0; // m_fwRevision, major * 1000 + minor
    std::string firmwareFile;     // m_fwFile
};

class UpdateModuleHost {
public:
    // The module's waits at the end of a run.
    static constexpr uint32_t kReadyWaitMilliseconds = 1500;

    // channel: the machine's channel values; moduleHandle is kept up to date
    // with the loaded module. instanceIds: the list whose address DllUpdate
    // carries. Both must outlive this object. backend: what modules reach
    // the drive through (may come later, UseBackend). exitAlarmMs: the bound
    // on the wait for the module's thread after DllExit; tests shorten it.
    UpdateModuleHost(QvFwChannelValues& channel, const std::vector<std::string>& instanceIds,
                     platform::PlatformBackend* backend = nullptr,
                     uint32_t exitAlarmMs = CQvFwUpdTimerAlarm::kAlarmMilliseconds);
    // The module stays loaded: the program never unloads one.
    ~UpdateModuleHost();
    UpdateModuleHost(const UpdateModuleHost&) = delete;
    UpdateModuleHost& operator=(const UpdateModuleHost&) = delete;

    void UseBackend(platform::PlatformBackend* backend);

    // AppStLoadBridgeDll, in this order.
    [[nodiscard]] bool LoadBrDll(const std::filesystem::path& folder, const std::string& file);
    [[nodiscard]] bool InterfaceVersionMatchesDLL();
    // The module's thread object; its m_hThread is what m_moduleThread keeps.
    [[nodiscard]] QvModuleThreadObject* StartDllControlThread();
    [[nodiscard]] bool SendDllDataInitToDll();

    // StDllDataInit.
    [[nodiscard]] bool SendDllUpdateToDll(const ModuleUpdateData& data);

    // The record operations the senders are built on.
    [[nodiscard]] CQvFwUpdMsg* AllocateDllMsg(int32_t msgId);
    [[nodiscard]] bool SendInterfaceMsgToDll(void* ignored, CQvFwUpdMsg* msg);
    // DllExit.
    [[nodiscard]] bool SendStaticMsgToDll();
    // The controller's ReleaseDllMsg override: a handled module record goes
    // back through DeleteDllMsg. False when that is not possible.
    bool ReleaseDllMsg(CQvFwUpdMsg* msg);
    // True when the module has every record back, or cannot tell.
    [[nodiscard]] bool AppHasReleasedAllDllMsgs();

    // StDllWaitUntilDone on DllReadyForUnload: takes the thread handle and
    // result code from the record, logs "Received DLL Return Code" and waits
    // up to 1500 ms for the thread to end. Nothing for another kind of record.
    struct ReadyForUnload {
        uintptr_t thread = 0;
        int32_t resultCode = 0;
    };
    std::optional<ReadyForUnload> TakeReadyForUnload(const CQvFwUpdMsg& msg);
    // StDllWaitUntilDone on Timeout4: whether the records are back, DllExit,
    // the bounded wait for the thread and the "Terminated by" line. Returns
    // the wait's outcome as CQvFwUpdTimerAlarm gives it (kWaitFailed also
    // for a handle this program never gave out).
    uint32_t FinishModuleRun(uintptr_t thread);

    // The waits by themselves. True when the thread has ended.
    [[nodiscard]] bool WaitForModuleThread(uintptr_t thread, uint32_t milliseconds);
    [[nodiscard]] uint32_t WaitForModuleThreadWithAlarm(uintptr_t thread);

    // m_hModule: the loaded module, null before.
    void* ModuleHandle() const { return m_hModule; }
    bool EntryPointsMapped() const;
    const std::string& ModuleFileName() const { return m_moduleFile; }

private:
    // The one sender: allocates the record, lets `fill` write its payload
    // and hands it to the module. `prefix` names the sender in the log.
    [[nodiscard]] bool SendRecordToDll(int32_t msgId, const char* prefix,
                                       const std::function<void(CQvFwUpdMsg&)>& fill);
    void ForgetEntryPoints();
    // The record's name for the log: the catalogue's for ids 1 to 36, else "Invalid".
    static const char* CatalogueName(int32_t msgId);

    QvFwChannelValues& m_channel;
    const std::vector<std::string>& m_instanceIds;
    platform::PlatformBackend* m_backend = nullptr;
    const uint32_t m_exitAlarmMs;

    void* m_hModule = nullptr;
    std::string m_moduleFile;
    QvStartDllControlThreadFn m_startDllControlThread = nullptr;
    QvGetFwUpdDllVersionFn m_getFwUpdDllVersion = nullptr;
    QvAllocFwUpdDllMsgFn m_allocFwUpdDllMsg = nullptr;
    QvSendFwUpdDllMsgFn m_sendFwUpdDllMsg = nullptr;
    QvDeleteDllMsgFn m_deleteDllMsg = nullptr;
    QvAppHasReleasedAllDllMsgsFn m_appHasReleasedAllDllMsgs = nullptr;
};
