// The module's six entry points, its records and its control thread.
//
// Records: the module allocates every record that crosses the boundary. A
// record is "with the program" from AllocFwUpdDllMsg until it comes back
// through SendFwUpdDllMsg, and from being posted until it comes back through
// DeleteDllMsg; AppHasReleasedAllDllMsgs is true when none is. A record the
// module does not know as being with the program is refused, never freed.
//
// The control thread takes the records the program sends, in order:
// DllDataInit (the channel back to the program), DllUpdate (one update run,
// then DllReadyForUnload with the result, and the thread ends: the program
// waits for it before it tells the module to exit), DllExit (frees whatever
// is still queued and ends the thread). The library itself stays mapped: the
// program holds the only reference to it.
#include "controller/module_api.h"

#include "RefText.h"
#include "RefUpdateRun.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace {

// What m_pDispatch points to in the module's records. The program never
// calls through it; it only tells our records from anyone else's in a dump.
const char kDispatchMark[] = "qvref-records";

struct Channel {
    bool known = false;
    uint32_t contChanMsgId = 0;
    uint32_t guiChanMsgId = 0;
    uintptr_t mainWindow = 0;
    uint32_t uiThreadId = 0;
    void* moduleHandle = nullptr;
};

// Size, name and static flag of each record the module hands out.
struct RecordKind {
    size_t size;
    const char16_t* name;
    uint8_t isStatic;
};

const RecordKind* KindOf(uint32_t id)
{
    static const RecordKind kDataInit{sizeof(QvFwMsgDllDataInitRecord), u"DllDataInit", 0};
    static const RecordKind kUpdate{sizeof(QvFwMsgDllUpdateRecord), u"DllUpdate", 0};
    static const RecordKind kCancel{sizeof(QvFwUpdMsgHeader), u"DllCancel", 1};
    static const RecordKind kExit{sizeof(QvFwUpdMsgHeader), u"DllExit", 1};
    static const RecordKind kReady{sizeof(QvFwMsgDllReadyForUnloadRecord), u"DllReadyForUnload", 0};
    switch (id) {
    case QV_FWMSG_DLL_DATA_INIT:
        return &kDataInit;
    case QV_FWMSG_DLL_UPDATE:
        return &kUpdate;
    case QV_FWMSG_DLL_CANCEL:
        return &kCancel;
    case QV_FWMSG_DLL_EXIT:
        return &kExit;
    case QV_FWMSG_DLL_READY_FOR_UNLOAD:
        return &kReady;
    default:
        return nullptr;
    }
}

class Module {
public:
    static Module& Instance()
    {
        static Module module;
        return module;
    }

    QvModuleThreadObject* StartThread();
    QvFwUpdMsgHeader* Alloc(uint32_t id);
    int32_t Send(QvFwUpdMsgHeader* msg);
    int32_t Delete(QvFwUpdMsgHeader* msg);
    int32_t AllReleased();

private:
    static void ThreadMain(void* self) { static_cast<Module*>(self)->Loop(); }
    void Loop();
    [[nodiscard]] int32_t HandleUpdate(const QvFwMsgDllUpdateRecord& record);
    // Posts the verdict and ends the run: the thread counts as ended before
    // the verdict goes out, so the program may start another run as soon as
    // it has it.
    void PostResultAndEnd(int32_t resultCode);
    // Frees whatever is still queued; records sent from now on are not taken.
    void EndThread();
    // The same, with m_mutex held.
    void EndThreadLocked();
    void Log(const std::string& text) const;
    // With m_mutex held.
    QvFwUpdMsgHeader* NewRecord(uint32_t id);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QvFwUpdMsgHeader*> m_inbox;
    std::set<QvFwUpdMsgHeader*> m_withProgram;
    bool m_running = false;
    QvModuleThreadObject m_thread{};
    const QvHostApi* m_host = nullptr;
    Channel m_channel;
};

const QvHostApi* FindHost()
{
    void* const symbol = dlsym(RTLD_DEFAULT, QV_HOST_API_SYMBOL);
    if (symbol == nullptr)
        return nullptr;
    QvGetHostApiFn get = nullptr;
    std::memcpy(&get, &symbol, sizeof get);
    const QvHostApi* host = get();
    // Version 1 is what this module was written against.
    if (host == nullptr || host->version < 1 || host->structSize < sizeof(QvHostApi))
        return nullptr;
    return host;
}

void Module::Log(const std::string& text) const
{
    if (m_host != nullptr)
        m_host->log(text.c_str());
}

QvFwUpdMsgHeader* Module::NewRecord(uint32_t id)
{
    const RecordKind* kind = KindOf(id);
    if (kind == nullptr)
        return nullptr;
    auto* record = static_cast<QvFwUpdMsgHeader*>(std::calloc(1, kind->size));
    if (record == nullptr)
        return nullptr;
    record->m_pDispatch = kDispatchMark;
    record->m_nMsgId = static_cast<int32_t>(id);
    record->m_pszName = kind->name;
    record->m_bStatic = kind->isStatic;
    record->m_bDllMsg = 1;
    try {
        m_withProgram.insert(record);
    } catch (...) {
        std::free(record);
        return nullptr;
    }
    return record;
}

QvFwUpdMsgHeader* Module::Alloc(uint32_t id)
{
    // The program asks only for what it sends us.
    if (id != QV_FWMSG_DLL_DATA_INIT && id != QV_FWMSG_DLL_UPDATE && id != QV_FWMSG_DLL_CANCEL &&
        id != QV_FWMSG_DLL_EXIT)
        return nullptr;
    std::lock_guard lock(m_mutex);
    return NewRecord(id);
}

int32_t Module::Send(QvFwUpdMsgHeader* msg)
{
    std::lock_guard lock(m_mutex);
    if (msg == nullptr || m_withProgram.erase(msg) == 0) {
        Log("*** SW_ERROR *** RefBridgeModule::SendFwUpdDllMsg - refused a record the module did not hand out");
        return 0;
    }
    if (!m_running) {
        // After its verdict the thread has already done what DllExit asks.
        const bool exit = msg->m_nMsgId == QV_FWMSG_DLL_EXIT;
        std::free(msg);
        return exit ? 1 : 0;
    }
    try {
        m_inbox.push_back(msg);
    } catch (...) {
        std::free(msg);
        return 0;
    }
    m_wake.notify_one();
    return 1;
}

int32_t Module::Delete(QvFwUpdMsgHeader* msg)
{
    std::lock_guard lock(m_mutex);
    if (msg == nullptr || m_withProgram.erase(msg) == 0)
        return 0;
    std::free(msg);
    return 1;
}

int32_t Module::AllReleased()
{
    std::lock_guard lock(m_mutex);
    return m_withProgram.empty() ? 1 : 0;
}

QvModuleThreadObject* Module::StartThread()
{
    std::lock_guard lock(m_mutex);
    if (m_running)
        return &m_thread;
    if (m_host == nullptr)
        m_host = FindHost();
    if (m_host == nullptr)
        return nullptr;
    // The lock is held until the handle is stored, so the thread never sees
    // the object without it.
    m_running = true;
    m_channel = Channel{};
    m_thread.m_hThread = m_host->startThread(&Module::ThreadMain, this);
    if (m_thread.m_hThread == 0) {
        m_running = false;
        return nullptr;
    }
    return &m_thread;
}

void Module::Loop()
{
    for (;;) {
        QvFwUpdMsgHeader* msg = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_inbox.empty(); });
            msg = m_inbox.front();
            m_inbox.pop_front();
        }
        switch (msg->m_nMsgId) {
        case QV_FWMSG_DLL_DATA_INIT: {
            const auto* init = reinterpret_cast<const QvFwMsgDllDataInitRecord*>(msg);
            std::lock_guard lock(m_mutex);
            m_channel = Channel{true,
                                init->m_contChanMsgId,
                                init->m_guiChanMsgId,
                                init->m_mainWindow,
                                init->m_uiThreadId,
                                init->m_moduleHandle};
            break;
        }
        case QV_FWMSG_DLL_UPDATE: {
            const int32_t result = HandleUpdate(*reinterpret_cast<const QvFwMsgDllUpdateRecord*>(msg));
            std::free(msg);
            // One run per thread: with the verdict given there is nothing
            // left to do, and the program waits for this thread to end.
            PostResultAndEnd(result);
            return;
        }
        case QV_FWMSG_DLL_EXIT:
            std::free(msg);
            EndThread();
            return;
        default:
            // DllCancel: an update runs to its end once it has started.
            Log(qvref::Text("*** SW_INFO *** RefBridgeModule::Control - record %d ignored",
                            static_cast<int>(msg->m_nMsgId)));
            break;
        }
        std::free(msg);
    }
}

void Module::EndThread()
{
    std::lock_guard lock(m_mutex);
    EndThreadLocked();
}

void Module::EndThreadLocked()
{
    for (QvFwUpdMsgHeader* queued : m_inbox)
        std::free(queued);
    m_inbox.clear();
    m_running = false;
}

int32_t Module::HandleUpdate(const QvFwMsgDllUpdateRecord& record)
{
    qvref::UpdateRequest request;
    request.productName = qvref::FromUtf16Field(record.m_productName, QV_FWMSG_PRODUCT_NAME_CHARS);
    request.serialNumber = qvref::FromUtf16Field(record.m_serialNumber, QV_FWMSG_SERIAL_NUMBER_CHARS);
    request.productId = record.m_productId;
    request.vendorId = record.m_vendorId;
    request.firmwareVersion = record.m_firmwareVersion;
    request.firmwarePath = qvref::FromUtf16Field(record.m_firmwarePath, QV_FWMSG_FIRMWARE_PATH_CHARS);
    int32_t result = qvref::kResultFailed;
    try {
        result = qvref::UpdateRun(*m_host, std::move(request)).Run();
    } catch (const std::exception& e) {
        Log(std::string("*** SW_ERROR *** RefBridgeModule::Update - stopped by an exception: ") + e.what());
    }
    return result;
}

void Module::PostResultAndEnd(int32_t resultCode)
{
    QvFwMsgDllReadyForUnloadRecord* ready = nullptr;
    Channel channel;
    {
        std::lock_guard lock(m_mutex);
        channel = m_channel;
        ready = reinterpret_cast<QvFwMsgDllReadyForUnloadRecord*>(NewRecord(QV_FWMSG_DLL_READY_FOR_UNLOAD));
        if (ready != nullptr) {
            ready->m_thread = m_thread.m_hThread;
            ready->m_resultCode = resultCode;
        }
        EndThreadLocked();
    }
    if (ready == nullptr) {
        Log(qvref::Text("*** SW_ERROR *** RefBridgeModule::Control - no memory to report result %d", resultCode));
        return;
    }
    if (!channel.known) {
        Log(qvref::Text("*** SW_ERROR *** RefBridgeModule::Control - DllUpdate came before DllDataInit: result %d "
                        "cannot be reported",
                        resultCode));
    } else if (m_host->postWindowMessage(channel.mainWindow, channel.contChanMsgId, ready, 0) != 0) {
        return;
    } else {
        Log(qvref::Text("*** SW_ERROR *** RefBridgeModule::Control - posting result %d to the program failed",
                        resultCode));
    }
    // The program never got it.
    (void)Delete(&ready->header);
}

} // namespace

extern "C" {

QV_MODULE_EXPORT QvModuleThreadObject* StartDllControlThread(void)
{
    try {
        return Module::Instance().StartThread();
    } catch (...) {
        return nullptr;
    }
}

QV_MODULE_EXPORT uint32_t GetFwUpdDllVersion(void)
{
    return QV_MODULE_INTERFACE_VERSION;
}

QV_MODULE_EXPORT QvFwUpdMsgHeader* AllocFwUpdDllMsg(uint32_t msgId)
{
    return Module::Instance().Alloc(msgId);
}

QV_MODULE_EXPORT int32_t SendFwUpdDllMsg(void* /*unused*/, QvFwUpdMsgHeader* msg)
{
    return Module::Instance().Send(msg);
}

QV_MODULE_EXPORT int32_t DeleteDllMsg(QvFwUpdMsgHeader* msg)
{
    return Module::Instance().Delete(msg);
}

QV_MODULE_EXPORT int32_t AppHasReleasedAllDllMsgs(void)
{
    return Module::Instance().AllReleased();
}

} // extern "C"
