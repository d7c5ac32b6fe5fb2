/*
 * Runs a loop that waits for the queue's wake semaphore or the stop event, takes one message,
 * dispatches it and then performs the transitions handlers asked for. A handler can set
 * m_bDeferred; such a message is kept in m_deferred and offered again after each later StateEnter,
 * before StateStart. The three engine messages are created once in the constructor and go to the
 * current state only. An exception from a handler ends the loop and is logged with the state and
 * the message in hand.
 */
#include "framework/CQvFwUpdStateMach.h"

#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/CQvFwUpdSemaphore.h"
#include "framework/CQvFwUpdState.h"
#include "framework/ProgramException.h"
#include "framework/SyncFailure.h"
#include "framework/TextFormat.h"

#include <utility>

namespace {

constexpr const char* kRunPrefix = "*** SW_ERROR *** CQvFwUpdStateMach::Run() -";

} // namespace

CQvFwUpdStateMach::CQvFwUpdStateMach()
    : m_stateExitMsg(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_STATE_EXIT)),
      m_stateStartMsg(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_STATE_START)),
      m_stateEnterMsg(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_STATE_ENTER))
{
}

CQvFwUpdStateMach::~CQvFwUpdStateMach()
{
    // The queue flushes itself; deferred messages are only forgotten, as
    // their owners may still hold them.
    m_deferred.clear();
}

void CQvFwUpdStateMach::SetStartingState(CQvFwUpdState* state)
{
    // Only the first call has effect: a later one neither changes the state nor queues another
    // StateStart.
    if (m_currentState != nullptr)
        return;
    m_currentState = state;
    m_queue.PostMsg(m_stateStartMsg);
}

void CQvFwUpdStateMach::RequestStop()
{
    // The flag is set before the event, so the loop woken by the event finds it at its next test.
    m_stop.store(1);
    m_stopEvent.SetEvent();
}

bool CQvFwUpdStateMach::ReleaseDllMsg(CQvFwUpdMsg*)
{
    return false;
}

bool CQvFwUpdStateMach::ReleaseMsg(CQvFwUpdMsg* msg)
{
    if (msg == nullptr)
        return false;
    try {
        const QvFwUpdMsgHeader& h = msg->Header();
        // Singletons are shared and never freed, so nothing more is owed.
        if (h.m_bStatic == 1)
            return true;
        // A module's record gives false whatever ReleaseDllMsg returns.
        if (h.m_bDllMsg != 0) {
            ReleaseDllMsg(msg);
            return false;
        }
        CQvFwUpdMsg::DeleteRecord(msg);
        return true;
    } catch (...) {
        return false;
    }
}

void CQvFwUpdStateMach::DropRequestForCommonState()
{
    if (m_nextState != nullptr && m_nextState == m_commonState)
        m_nextState = nullptr;
}

void CQvFwUpdStateMach::DispatchMsg(CQvFwUpdMsg* msg)
{
    QvFwUpdMsgHeader& h = msg->Header();
    // Cleared before each dispatch so that only a handler of this dispatch marks it, also for a
    // message offered again from m_deferred.
    h.m_bDeferred = 0;
    CQvFwUpdMsg* passed = m_currentState->Handle(msg);
    // A deferred message does not reach the common state, and any transition requested while
    // handling it is dropped.
    if (h.m_bDeferred != 0) {
        m_nextState = nullptr;
    } else if (passed != nullptr && m_commonState != nullptr) {
        // The returned pointer is only tested for null; the common state gets the original
        // message.
        m_commonState->Handle(msg);
        if (h.m_bDeferred != 0)
            m_nextState = nullptr;
    }
    // The common state is never entered.
    DropRequestForCommonState();
}

void CQvFwUpdStateMach::SendEngineMsg(CQvFwUpdMsg* msg)
{
    m_currentState->Handle(msg);
    DropRequestForCommonState();
}

void CQvFwUpdStateMach::PerformTransitions()
{
    // A request made in StateStart starts another round, beginning with StateExit of the state
    // just started.
    while (m_nextState != nullptr) {
        SendEngineMsg(m_stateExitMsg);
        if (m_nextState == nullptr)
            break; // StateExit's handler withdrew the request
        m_currentState = m_nextState;
        // Cleared before StateEnter so that a request made there is kept.
        m_nextState = nullptr;
        SendEngineMsg(m_stateEnterMsg);
        if (m_nextState != nullptr)
            continue; // left again at once: no StateStart for this state
        // StateStart is sent only when the deferred messages led to no transition; otherwise the
        // nested PerformTransitions has already framed the newer state.
        if (!ProcessDeferredMsgs())
            SendEngineMsg(m_stateStartMsg);
    }
}

bool CQvFwUpdStateMach::ProcessDeferredMsgs()
{
    bool transitioned = false;
    auto it = m_deferred.begin();
    while (it != m_deferred.end()) {
        CQvFwUpdMsg* msg = *it;
        DispatchMsg(msg);
        if (msg->Header().m_bDeferred != 0) {
            ++it;
            continue;
        }
        // Erased before release and before any transition, so the list never holds a freed pointer
        // and a nested pass cannot offer it again.
        m_deferred.erase(it);
        ReleaseMsg(msg);
        if (m_nextState != nullptr) {
            PerformTransitions();
            transitioned = true;
        }
        // Restarts from the front, since a nested transition may have changed the list. Example:
        // with [A, B], A stays deferred and B is handled; the restart offers A once more, so A
        // sees two dispatches in this pass.
        it = m_deferred.begin();
    }
    return transitioned;
}

void CQvFwUpdStateMach::LogException(bool programException, const std::string& text) const
{
    // Read before any other call here can overwrite it.
    const unsigned err = LastSystemError();
    const char* kind = programException ? "Program Exception" : "Unexpected Exception";
    const std::string state = m_currentState != nullptr ? m_currentState->GetName() : "";
    const std::string msg = m_msgInHand != nullptr ? m_msgInHand->Name() : "";
    std::string line;
    if (m_currentState != nullptr && m_msgInHand != nullptr)
        line = FormatText("%s %s State:%s, Msg:%s, error:0x%X", kRunPrefix, kind, state.c_str(), msg.c_str(), err);
    else if (m_currentState != nullptr)
        line = FormatText("%s %s State:%s, Msg:__, error:0x%X", kRunPrefix, kind, state.c_str(), err);
    else if (m_msgInHand != nullptr)
        line = FormatText("%s %s State:__, Msg:%s, error:0x%X", kRunPrefix, kind, msg.c_str(), err);
    else
        line = FormatText("%s, %s error:0x%X", kRunPrefix, kind, err);
    // Only a ProgramException carries text to add.
    if (programException)
        line += ", " + text;
    WriteLogIfOpen(line);
}

int CQvFwUpdStateMach::Run()
{
    // Without both states nothing can be dispatched; the stop flag skips the loop, and Run still
    // flushes and returns 0.
    if (m_currentState == nullptr || m_commonState == nullptr) {
        WriteLogIfOpen(FormatText("%s Exiting because the SetCommonState() and SetStartingState() functions were not "
                                  "called in the controller's constructor",
                                  kRunPrefix));
        m_stop.store(1);
    }

    try {
        while (m_stop.load() == 0) {
            // Index 0 is the queue's wake semaphore, index 1 the stop event.
            const int woke = CQvFwUpdSemaphore::MultiLock({&m_queue.GetWakeSemaphore(), &m_stopEvent});
            if (woke == CQvFwUpdWaitable::kWaitFailed) {
                // The objects waited on are ours and do not come and go, so a
                // failed wait would fail again at once: stop rather than spin.
                WriteLogIfOpen(
                    FormatText("%s %s", kRunPrefix, ReportSyncFailure("CQvFwUpdSemaphore::MultiLock Failure").c_str()));
                break;
            }
            if (woke == 1)
                continue; // the stop event: the loop condition decides

            m_msgInHand = m_queue.RemoveNextMsg();
            // A wake with nothing queued, such as a count left after a Flush, is ignored.
            if (m_msgInHand == nullptr)
                continue;
            // The message is released without dispatch; the rest of the queue goes with the Flush
            // after the loop.
            if (m_stop.load() != 0) {
                ReleaseMsg(std::exchange(m_msgInHand, nullptr));
                m_stopEvent.ResetEvent();
                break;
            }

            DispatchMsg(m_msgInHand);
            // A deferred message is kept, not released, until a later ProcessDeferredMsgs pass
            // handles it.
            if (m_msgInHand->Header().m_bDeferred != 0)
                m_deferred.push_back(m_msgInHand);
            else
                ReleaseMsg(m_msgInHand);
            // Cleared before the transitions, so an exception in them is not logged against a
            // message already released.
            m_msgInHand = nullptr;

            PerformTransitions();
        }
    } catch (const ProgramException& e) {
        LogException(true, e.GetErrorText());
        // Nothing is flushed on this path; queued heap records go when the queue is destroyed.
        m_msgInHand = nullptr;
        return 0;
    } catch (...) {
        LogException(false, {});
        m_msgInHand = nullptr;
        return 1;
    }

    // After a normal stop, heap records still queued are deleted by Flush and deferred messages
    // are released by their flags.
    m_queue.Flush();
    for (CQvFwUpdMsg* msg : m_deferred)
        ReleaseMsg(msg);
    m_deferred.clear();
    return 0;
}
