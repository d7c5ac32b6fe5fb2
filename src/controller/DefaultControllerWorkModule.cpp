// DefaultControllerWork's side of the update module: everything goes through
// one UpdateModuleHost, made on the first load with the machine's channel
// values and instance ids (both live as long as the controller).
#include "controller/DefaultControllerWork.h"

#include "controller/ControllerData.h"
#include "controller/UpdateModuleHost.h"
#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"
#include "platform/FileAccess.h"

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
        m_moduleHost = std::make_unique<UpdateModuleHost>(channel, data.m_instanceIds, ModuleBackend());
    const std::filesystem::path& module = data.m_device.m_moduleFile;
    // The module was unpacked as root, but its folder could have changed
    // since: its signature is checked once more right before it is loaded,
    // on the very file the load then opens (same device and inode), so
    // none of its code runs unless a trusted key signed it.
    platform::FileFacts opened;
    const platform::UniqueFd fd = platform::OpenRegularFile(module, platform::OpenFor::Reading, &opened);
    std::string why = "the file is missing or not a regular file";
    const std::optional<std::string> signature =
        platform::ReadSmallFile(signing::SignatureFileOf(module), signing::kMostSignatureFileBytes);
    bool verified = fd.Get() >= 0;
    if (verified && !signature) {
        verified = false;
        why = "it has no signature";
    }
    if (verified)
        verified = Downloader(data).Keys().VerifyFd(fd.Get(), module.filename().string(), *signature, why);
    const auto named = verified ? platform::FactsOf(module, platform::Links::Follow) : std::nullopt;
    if (verified && (!named || !named->IsSameFileAs(opened))) {
        verified = false;
        why = "the file was replaced while it was checked";
    }
    if (!verified) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** CUpdateController::LoadBrDll - %s is not loaded: %s",
                                  module.c_str(), why.c_str()));
        return false;
    }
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

void DefaultControllerWork::HoldOffSleep()
{
    // The machine the module writes on.
    platform::PlatformBackend* const backend = ModuleBackend();
    if (m_inhibit || backend == nullptr)
        return;
    std::string error;
    m_inhibit = backend->Power().Inhibit(
        "QV Firmware Updater", "A drive's firmware is being written; stopping now can leave the drive unusable.",
        error);
    if (m_inhibit)
        WriteLogIfOpen("*** SW_INFO *** CUpdateController::SendDllUpdate - sleep and shutdown are held off while "
                       "the firmware is written");
    else
        WriteLogIfOpen(FormatText("*** SW_WARNING *** CUpdateController::SendDllUpdate - sleep and shutdown cannot "
                                  "be held off (%s); going on",
                                  error.c_str()));
}

bool DefaultControllerWork::SendDllUpdate(ControllerData& data)
{
    if (!m_moduleHost)
        return false;
    // From the moment the module may write until it has ended.
    HoldOffSleep();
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

bool DefaultControllerWork::TakeReadyForUnload(ControllerData& data, const CQvFwUpdMsg& msg)
{
    // Only a module this host started can have given a verdict.
    if (!m_moduleHost)
        return false;
    const std::optional<UpdateModuleHost::ReadyForUnload> ready = m_moduleHost->TakeReadyForUnload(msg);
    if (!ready)
        return false;
    data.m_moduleThread = ready->thread;
    data.m_resultCode = static_cast<unsigned>(ready->resultCode);
    return true;
}

void DefaultControllerWork::FinishModuleRun(ControllerData& data)
{
    // The module has given its verdict or is told to exit now: nothing is
    // written any more once its thread has ended, and the lock goes with
    // this run whatever happens below.
    const std::unique_ptr<platform::PowerInhibit> inhibit = std::move(m_inhibit);
    if (!m_moduleHost)
        return;
    // Without a verdict the module never named its thread; it is the one it
    // started.
    (void)m_moduleHost->FinishModuleRun(data.m_moduleThread != 0 ? data.m_moduleThread : m_startedThread);
}

bool DefaultControllerWork::ReleaseDllMsg(CQvFwUpdMsg* msg)
{
    // Only the module that made a record can free it.
    return m_moduleHost && m_moduleHost->ReleaseDllMsg(msg);
}
