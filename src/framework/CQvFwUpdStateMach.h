// The engine under every state machine of the program: one thread takes
// messages from the machine's queue (priority list first), hands each to the
// current state and then, unless consumed, to the common state, and performs
// the transitions that handlers request, framing each with StateExit,
// StateEnter and StateStart.
#pragma once

#include "framework/CQvFwUpdEvent.h"
#include "framework/CQvFwUpdMsgQueue.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

class CQvFwUpdMsg;
class CQvFwUpdState;

// The five values a module gets in DllDataInit, in payload order.
struct QvFwChannelValues {
    uint32_t contChanMsgId = 0;
    uint32_t guiChanMsgId = 0;
    uintptr_t mainWindow = 0;
    uint32_t uiThreadId = 0;
    void* moduleHandle = nullptr;
};

class CQvFwUpdStateMach {
public:
    CQvFwUpdStateMach();
    virtual ~CQvFwUpdStateMach();
    CQvFwUpdStateMach(const CQvFwUpdStateMach&) = delete;
    CQvFwUpdStateMach& operator=(const CQvFwUpdStateMach&) = delete;

    void SetCommonState(CQvFwUpdState* state) { m_commonState = state; }
    // Makes the state current and queues StateStart for it, once: the
    // starting state sees StateStart first and never a StateEnter.
    void SetStartingState(CQvFwUpdState* state);
    // Requests a transition, performed after the current dispatch; the last
    // request of a dispatch wins. Overrides must end by calling this one.
    virtual void SetNextState(CQvFwUpdState* state) { m_nextState = state; }

    // For any thread.
    bool PostMsg(CQvFwUpdMsg* msg) { return m_queue.PostMsg(msg); }
    bool PostPriorityMsg(CQvFwUpdMsg* msg) { return m_queue.PostPriorityMsg(msg); }
    // Sets the stop flag and wakes the loop; it ends at its next test.
    void RequestStop();
    bool IsStopRequested() const { return m_stop.load() != 0; }

    // The message loop, on the machine's own thread, until stopped. 0 after a
    // normal stop or a ProgramException from a handler, 1 after any other
    // exception.
    int Run();

    // Disposes of a handled message by its flags: singletons stay, module
    // records go back to the module, heap records are deleted. True when
    // nothing more is owed for the message.
    bool ReleaseMsg(CQvFwUpdMsg* msg);

    CQvFwUpdState* GetCurrentState() const { return m_currentState; }
    CQvFwUpdState* GetNextState() const { return m_nextState; }
    CQvFwUpdState* GetCommonState() const { return m_commonState; }
    CQvFwUpdMsgQueue& GetQueue() { return m_queue; }
    size_t DeferredCount() const { return m_deferred.size(); }

protected:
    // A module's record goes back through the module; the base cannot.
    virtual bool ReleaseDllMsg(CQvFwUpdMsg* msg);

    void DispatchMsg(CQvFwUpdMsg* msg);
    // Offers the deferred messages again; true when that led to a transition.
    bool ProcessDeferredMsgs();

    std::string m_appFolder;
    std::string m_configFile;
    std::vector<std::string> m_instanceIds;
    QvFwChannelValues m_channel;
    std::string m_serialNumber;
    uint32_t m_vid = 0;
    uint32_t m_pid = 0;

private:
    void PerformTransitions();
    // Engine messages of a transition go to the current state only, and what
    // the handler returns does not matter.
    void SendEngineMsg(CQvFwUpdMsg* msg);
    void DropRequestForCommonState();
    void LogException(bool programException, const std::string& text) const;

    std::atomic<uint8_t> m_stop{0};
    CQvFwUpdEvent m_stopEvent;
    CQvFwUpdState* m_currentState = nullptr;
    CQvFwUpdState* m_nextState = nullptr;
    CQvFwUpdState* m_commonState = nullptr;
    CQvFwUpdMsgQueue m_queue;
    CQvFwUpdMsg* const m_stateExitMsg;
    CQvFwUpdMsg* const m_stateStartMsg;
    CQvFwUpdMsg* const m_stateEnterMsg;
    std::list<CQvFwUpdMsg*> m_deferred;
    // The message taken in this iteration and not yet released, for the log
    // line of an exception.
    CQvFwUpdMsg* m_msgInHand = nullptr;
};
