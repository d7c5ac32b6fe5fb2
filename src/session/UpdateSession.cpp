#include "session/UpdateSession.h"
#include "platform/ProcessIdentity.h"

#include "controller/CUpdateController.h"
#include "controller/ControllerThread.h"
#include "controller/DefaultControllerWork.h"
#include "controller/LocaleStrings.h"
#include "controller/ModuleHostServices.h"
#include "controller/PanelNumbers.h"
#include "drives/DriveMgr.h"
#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/DisplayText.h"
#include "framework/FwMsgCatalogue.h"
#include "framework/ProgramException.h"
#include "framework/TextFormat.h"
#include "platform/RegisteredWindowMessages.h"
#include "platform/WindowChannelRegistry.h"
#include "strings/UpdateResultText.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

SessionEvent EventOf(SessionEvent::Kind kind)
{
    SessionEvent event;
    event.kind = kind;
    return event;
}

// The log always names how a run ended, whichever front end shows it and
// also when it ended before an update module ran: the closing panel's
// English text.
void LogUpdateOperationDone(const SessionEvent& event)
{
    const MainDlgFields& f = event.fields;
    const std::string english = GetUpdateResultEnglishText(
        static_cast<unsigned>(event.result), {f.SupportUrl, f.DriveName, f.NewFirmwareVersion, f.HasExternalPower});
    WriteLogIfOpen(FormatText("*** SW_INFO *** Update Operation Done: %s", english.c_str()));
}

} // namespace

// The fields as every front end may show them: names, versions and URLs
// come from drives and tables, and none of their characters may steer a
// terminal, a JSON reader or a window.
MainDlgFields FieldsForDisplay(MainDlgFields fields)
{
    for (std::string* oneLine : {&fields.AppVersionText, &fields.NewFirmwareVersion, &fields.DriveName,
                                 &fields.SupportUrl, &fields.ProductName})
        *oneLine = SanitizeForDisplay(*oneLine);
    for (std::string* lines : {&fields.ScanStatusText, &fields.DriveDescription})
        *lines = SanitizeForDisplay(*lines, LineBreaks::Keep);
    return fields;
}

// What the channel, the progress sink and the session share. The channel
// may outlive the session (the registry keeps it until posts under way have
// finished), so this lives as long as the longest of them.
struct UpdateSession::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<SessionEvent> events;
    // The newest progress, delivered by the Progress event queued for it.
    SessionEvent progress = EventOf(SessionEvent::Kind::Progress);
    bool progressQueued = false;
    // Where the pace of the transfer is measured from.
    std::chrono::steady_clock::time_point progressStart{};
    uint64_t progressStartDone = 0;
    std::function<void()> notify;
    // Where module records go; null once the controller is gone.
    CUpdateController* controller = nullptr;
    // Written by the controller before each panel change it posts.
    MainDlgFields fields;

    // Under the lock.
    void Queue(SessionEvent event)
    {
        events.push_back(std::move(event));
        changed.notify_all();
        if (notify)
            notify();
    }
};

// The main window as the controller and the update modules see it.
class UpdateSession::Channel : public platform::WindowChannel {
public:
    explicit Channel(std::shared_ptr<Shared> shared)
        : m_shared(std::move(shared)),
          m_guiChanMsgId(platform::RegisterWindowMessage(CUpdateController::kAppGuiChanMsgTypeName)),
          m_contChanMsgId(platform::RegisterWindowMessage(CUpdateController::kAppContChanMsgTypeName))
    {
    }

    bool Post(uint32_t messageId, void* record, uintptr_t param2) override
    {
        auto* msg = static_cast<CQvFwUpdMsg*>(record);
        if (msg == nullptr)
            return false;
        std::lock_guard guard(m_shared->lock);
        if (messageId == m_guiChanMsgId && msg->GetMsgId() == QV_FWMSG_DLG_CHANGE_PANEL) {
            const auto& data = static_cast<CFwMsgDlgChangePanel*>(msg)->Data();
            // The fields are copied while the change is handled: the
            // controller writes them only before its next post, which waits
            // for this lock.
            SessionEvent event;
            event.panel = data.m_panelId;
            event.result = data.m_resultCode;
            event.fields = FieldsForDisplay(m_shared->fields);
            if (event.panel == kPanelUpdateComplete)
                LogUpdateOperationDone(event);
            m_shared->Queue(std::move(event));
            if (msg->Header().m_bStatic == 0)
                CQvFwUpdMsg::DeleteRecord(msg);
            return true;
        }
        if (messageId == m_contChanMsgId && m_shared->controller != nullptr) {
            // Everything on this channel is a module's record: it goes back
            // to the module once handled, never to the program's allocator.
            msg->Header().m_bDllMsg = 1;
            return param2 != 0 ? m_shared->controller->PostPriorityMsg(msg) : m_shared->controller->PostMsg(msg);
        }
        if (messageId == m_guiChanMsgId && m_shared->controller != nullptr) {
            // Nothing else is meant for the window: it goes on to the
            // controller rather than being lost.
            WriteLogIfOpen(FormatText("SW_WARNING %s Unhandled Dialog Message %s", "MainDlg::OnMsgToAppGui -",
                                      msg->Name().c_str()));
            return param2 != 0 ? m_shared->controller->PostPriorityMsg(msg) : m_shared->controller->PostMsg(msg);
        }
        return false;
    }

private:
    std::shared_ptr<Shared> m_shared;
    const uint32_t m_guiChanMsgId;
    const uint32_t m_contChanMsgId;
};

UpdateSession::UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile)
    : UpdateSession(std::move(programFolder), std::move(configFile), std::make_unique<DefaultControllerWork>(),
                    std::make_unique<LocaleStrings>(), nullptr, nullptr)
{
}

UpdateSession::UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile,
                             ControllerWork& work, const StringLookup& strings)
    : UpdateSession(std::move(programFolder), std::move(configFile), nullptr, nullptr, &work, &strings)
{
}

UpdateSession::UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile,
                             std::unique_ptr<ControllerWork> ownedWork, std::unique_ptr<StringLookup> ownedStrings,
                             ControllerWork* work, const StringLookup* strings)
    : m_programFolder(std::move(programFolder)), m_configFile(std::move(configFile)), m_ownedWork(std::move(ownedWork)),
      m_ownedStrings(std::move(ownedStrings)), m_work(work != nullptr ? *work : *m_ownedWork),
      m_strings(strings != nullptr ? *strings : *m_ownedStrings), m_shared(std::make_shared<Shared>())
{
}

UpdateSession::~UpdateSession()
{
    if (m_thread.joinable()) {
        m_controller->RequestStop();
        m_thread.join();
    }
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->controller = nullptr;
        m_shared->notify = nullptr;
    }
    if (m_window != 0) {
        platform::WindowChannelRegistry::Unregister(m_window);
        ModuleHostServices::SetProgressSink({});
        ModuleHostServices::SetWaitSink({});
    }
}

void UpdateSession::SetEventNotify(std::function<void()> notify)
{
    std::lock_guard guard(m_shared->lock);
    m_shared->notify = std::move(notify);
}

void UpdateSession::Start()
{
    if (m_controller)
        throw ProgramException("UpdateSession::Start:started already");
    m_controller = std::make_unique<CUpdateController>(m_shared->fields, m_work, m_strings);
    m_window = platform::WindowChannelRegistry::Register(std::make_shared<Channel>(m_shared));
    m_controller->SetChannelInfo(m_window, m_programFolder.string(), m_configFile.string(),
                                 platform::CurrentThreadId());
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->controller = m_controller.get();
    }
    ModuleHostServices::SetProgressSink([shared = m_shared](uint64_t done, uint64_t total) {
        std::lock_guard guard(shared->lock);
        shared->progress.done = done;
        shared->progress.total = total;
        const auto now = std::chrono::steady_clock::now();
        shared->progress.at = now;
        // The pace counts from the first report of a transfer.
        if (done == 0 || done < shared->progressStartDone) {
            shared->progressStart = now;
            shared->progressStartDone = done;
        }
        const uint64_t sent = done - shared->progressStartDone;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - shared->progressStart).count();
        shared->progress.remainingMs =
            sent > 0 && spent > 0 && total >= done
                ? static_cast<int64_t>(static_cast<double>(total - done) * static_cast<double>(spent) /
                                       static_cast<double>(sent))
                : -1;
        if (!shared->progressQueued) {
            shared->progressQueued = true;
            shared->Queue(EventOf(SessionEvent::Kind::Progress));
        }
    });
    ModuleHostServices::SetWaitSink([shared = m_shared](uint32_t longestMs) {
        std::lock_guard guard(shared->lock);
        SessionEvent event = EventOf(SessionEvent::Kind::Waiting);
        event.longestMs = longestMs;
        event.at = std::chrono::steady_clock::now();
        shared->Queue(std::move(event));
    });
    m_thread = std::thread([this, shared = m_shared] {
        m_exitCode = ControllerThread::LaunchAppController(*m_controller, {});
        // Also after something escaped the machine: a front end waiting for
        // the end must not wait for ever.
        // Nothing is taken for a machine that has ended: a record posted
        // now stays with its poster.
        std::lock_guard guard(shared->lock);
        shared->controller = nullptr;
        shared->Queue(EventOf(SessionEvent::Kind::Stopped));
    });
}

namespace {

SessionEvent Take(std::deque<SessionEvent>& events, SessionEvent& progress, bool& progressQueued)
{
    SessionEvent event = std::move(events.front());
    events.pop_front();
    if (event.kind == SessionEvent::Kind::Progress) {
        event = progress;
        progressQueued = false;
    }
    if (event.kind == SessionEvent::Kind::Stopped)
        events.push_back(event); // the end stays the end
    return event;
}

} // namespace

SessionEvent UpdateSession::Next()
{
    std::unique_lock guard(m_shared->lock);
    m_shared->changed.wait(guard, [&] { return !m_shared->events.empty(); });
    return Take(m_shared->events, m_shared->progress, m_shared->progressQueued);
}

std::optional<SessionEvent> UpdateSession::TryNext()
{
    std::lock_guard guard(m_shared->lock);
    if (m_shared->events.empty())
        return std::nullopt;
    return Take(m_shared->events, m_shared->progress, m_shared->progressQueued);
}

bool UpdateSession::Post(int msgId, bool priority)
{
    CQvFwUpdMsg* msg = CQvFwUpdMsg::CreateMsgFromId(msgId);
    if (msg == nullptr)
        return false;
    bool posted = false;
    {
        std::lock_guard guard(m_shared->lock);
        if (m_shared->controller != nullptr)
            posted = priority ? m_shared->controller->PostPriorityMsg(msg) : m_shared->controller->PostMsg(msg);
    }
    // The buttons' messages are mostly the process's static singletons.
    if (!posted && msg->Header().m_bStatic == 0)
        CQvFwUpdMsg::DeleteRecord(msg);
    return posted;
}

bool UpdateSession::PostToController(int msgId)
{
    return Post(msgId, false);
}

bool UpdateSession::PostExitToController()
{
    return Post(QV_FWMSG_APP_BTN_EXIT, true);
}

UpdateSession::UnlockCheck UpdateSession::CheckUnlock()
{
    try {
        if (DriveMgr::Instance().IsDriveLocked())
            return UnlockCheck::StillLocked;
        PostToController(QV_FWMSG_APP_DRIVE_UNLOCKED);
        return UnlockCheck::Unlocked;
    } catch (const ProgramException& e) {
        const unsigned error = LastSystemError();
        WriteLogIfOpen(FormatText("*** SW_ERROR *** PasswordEntryPanel::OnButtonUnlock - %s Fault : %s : System Error "
                                  "= 0x%X ",
                                  "DriveMgr::IsDriveLocked", e.GetErrorText().c_str(), error));
        PostToController(QV_FWMSG_APP_UI_EXCEPTION);
        return UnlockCheck::Failed;
    }
}

std::string UpdateSession::CurrentFirmwareRevision()
{
    try {
        return SanitizeForDisplay(DriveMgr::Instance().CurrentFirmwareRevision());
    } catch (const ProgramException& e) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** WrongLevelPanel::OnShowWindow - %s Fault : %s",
                                  "DriveMgr::CurrentFirmwareRevision", e.GetErrorText().c_str()));
        return {};
    }
}

int UpdateSession::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_exitCode;
}
