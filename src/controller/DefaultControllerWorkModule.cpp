// DefaultControllerWork's side of the update module: everything goes through
// one UpdateModuleHost, made on the first load with the machine's channel
// values and instance ids (both live as long as the controller).
#include "controller/DefaultControllerWork.h"

#include "controller/ControllerData.h"
#include "controller/UpdateModuleHost.h"
#include "framework/CQvFwUpdTimerAlarm.h"

void DefaultControllerWork::UseModuleBackend(platform::PlatformBackend* backend)
{
    m_moduleBackend = backend;
    if (m_moduleHost)
        m_moduleHost->UseBackend(backend);
}

bool DefaultControllerWork::IsModuleLoaded() const
{
    // A module that loaded but failed its checks or its start is not one the
    // run can go on with.
    return m_moduleStarted;
}

bool DefaultControllerWork::LoadAndStartModule(ControllerData& data, QvFwChannelValues& channel)
{
    if (!m_moduleHost)
        m_moduleHost = std::make_unique<UpdateModuleHost>(channel, data.m_instanceIds,
                                                          m_moduleBackend != nullptr ? m_moduleBackend : m_backend.get());
    const std::filesystem::path& module = data.m_device.m_moduleFile;
    if (!m_moduleHost->LoadBrDll(module.parent_path(), module.filename().string()))
        return false;
    channel.moduleHandle = m_moduleHost->ModuleHandle();
    if (!m_moduleHost->InterfaceVersionMatchesDLL())
        return false;
    const QvModuleThreadObject* const thread = m_moduleHost->StartDllControlThread();
    if (thread == nullptr)
        return false;
    m_startedThread = thread->m_hThread;
    return true;
}

bool DefaultControllerWork::SendDllDataInit(const QvFwChannelValues&)
{
    // The host reads the channel values it was made with, which are these.
    if (!m_moduleHost || !m_moduleHost->SendDllDataInitToDll())
        return false;
    m_moduleStarted = true;
    return true;
}

bool DefaultControllerWork::SendDllUpdate(ControllerData& data)
{
    if (!m_moduleHost)
        return false;
    ModuleUpdateData update;
    update.productName = data.m_productName;
    update.serialNumber = data.m_serialNumber;
    // The ids the scan saw: for a drive left without firmware these are its
    // bridge's defaults, which is how the module finds it.
    update.productId = data.m_scanPid;
    update.vendorId = data.m_scanVid;
    update.firmwareVersion = data.m_fwRevision;
    update.firmwareFile = data.m_device.m_fwFile.string();
    return m_moduleHost->SendDllUpdateToDll(update);
}

void DefaultControllerWork::WaitForModuleThread(ControllerData& data, uint32_t milliseconds)
{
    // Whether it ended now or not, the bounded wait after DllExit decides.
    if (m_moduleHost)
        (void)m_moduleHost->WaitForModuleThread(data.m_moduleThread, milliseconds);
}

bool DefaultControllerWork::ModuleReleasedAllMsgs()
{
    return !m_moduleHost || m_moduleHost->AppHasReleasedAllDllMsgs();
}

bool DefaultControllerWork::SendDllExit()
{
    return m_moduleHost && m_moduleHost->SendStaticMsgToDll();
}

uint32_t DefaultControllerWork::WaitForModuleExit(ControllerData& data)
{
    if (!m_moduleHost)
        return CQvFwUpdTimerAlarm::kWaitFailed;
    // Without a verdict the module never named its thread; it is the one it
    // started.
    const uintptr_t thread = data.m_moduleThread != 0 ? data.m_moduleThread : m_startedThread;
    return m_moduleHost->WaitForModuleThreadWithAlarm(thread);
}

bool DefaultControllerWork::ReleaseDllMsg(CQvFwUpdMsg* msg)
{
    // Only the module that made a record can free it.
    return m_moduleHost && m_moduleHost->ReleaseDllMsg(msg);
}
