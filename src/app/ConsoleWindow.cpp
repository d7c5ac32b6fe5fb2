#include "app/ConsoleWindow.h"

#include "controller/CUpdateController.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/FwMsgCatalogue.h"
#include "platform/RegisteredWindowMessages.h"

ConsoleWindow::ConsoleWindow(const MainDlgFields& fields)
    : m_fields(fields), m_guiChanMsgId(platform::RegisterWindowMessage(CUpdateController::kAppGuiChanMsgTypeName)),
      m_contChanMsgId(platform::RegisterWindowMessage(CUpdateController::kAppContChanMsgTypeName))
{
}

bool ConsoleWindow::Post(uint32_t messageId, void* record, uintptr_t param2)
{
    auto* msg = static_cast<CQvFwUpdMsg*>(record);
    if (msg == nullptr)
        return false;
    std::lock_guard guard(m_lock);
    if (messageId == m_guiChanMsgId && msg->GetMsgId() == QV_FWMSG_DLG_CHANGE_PANEL) {
        const auto& data = static_cast<CFwMsgDlgChangePanel*>(msg)->Data();
        // The fields are read while the change is handled: the controller
        // writes them only before its next post, which waits for this lock.
        m_events.push_back({false, data.m_panelId, data.m_resultCode, m_fields});
        CQvFwUpdMsg::DeleteRecord(msg);
        m_changed.notify_all();
        return true;
    }
    if (messageId == m_contChanMsgId && m_controller != nullptr) {
        // Everything on this channel is a module's record: it goes back to
        // the module once handled, never to the program's own allocator.
        msg->Header().m_bDllMsg = 1;
        return param2 != 0 ? m_controller->PostPriorityMsg(msg) : m_controller->PostMsg(msg);
    }
    return false;
}

void ConsoleWindow::ForwardTo(CUpdateController* controller)
{
    std::lock_guard guard(m_lock);
    m_controller = controller;
}

void ConsoleWindow::Stopped()
{
    std::lock_guard guard(m_lock);
    m_events.push_back({true, 0, 0, {}});
    m_changed.notify_all();
}

ConsoleWindow::Event ConsoleWindow::Next()
{
    std::unique_lock guard(m_lock);
    m_changed.wait(guard, [&] { return !m_events.empty(); });
    Event event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}
