/*
 * Tests drive a state machine whose four states pass every message to one Handle method, which
 * writes "state:message" to a journal and then runs the reaction a test registered for that pair.
 * A reaction that returns nullptr consumes the message; a reaction that returns the message lets
 * it go on to the common state, as the expected journals show. Each test queues messages with
 * PostMsg, calls Run and then compares the journal, exit code, log lines and released records. The
 * last test posts and stops from other threads while Run is waiting.
 */
#include "framework/CQvFwUpdMsg.h"
#include "framework/CQvFwUpdState.h"
#include "framework/CQvFwUpdStateMach.h"
#include "framework/FwMsgCatalogue.h"
#include "framework/ProgramException.h"
#include "support/ScopedLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using testing_support::ScopedLog;

namespace {

// The record CreateMsgFromId gives may be a shared singleton, a heap record or a module record,
// depending on the id (see ReleaseMsgFollowsTheFlags). A test that keeps one past Run must release
// it itself.
CQvFwUpdMsg* Msg(int id)
{
    return CQvFwUpdMsg::CreateMsgFromId(id);
}

// A machine with states A, B and C whose reactions a test sets per state and
// message name, and a journal of every (state, message) the handlers saw.
class TestMachine : public CQvFwUpdStateMach {
public:
    using Reaction = std::function<CQvFwUpdMsg*(TestMachine&, CQvFwUpdMsg*)>;

    // Passing false leaves both the common and the starting state unset;
    // MissingStatesEndRunAtOnceWithALogLine uses this to reach Run's early exit.
    explicit TestMachine(bool registerStates = true)
    {
        if (registerStates) {
            // A is where each run begins: it gets StateStart but never StateEnter, while the
            // common state sees every message a state does not consume.
            SetCommonState(&common);
            SetStartingState(&a);
        }
    }

    // Each state passes its own label to Handle, so journal entries and reaction keys are told
    // apart by that string and not by the state object.
    CQvFwUpdState common{"Common", [this](CQvFwUpdMsg* m) { return Handle("Common", m); }};
    CQvFwUpdState a{"A", [this](CQvFwUpdMsg* m) { return Handle("A", m); }};
    CQvFwUpdState b{"B", [this](CQvFwUpdMsg* m) { return Handle("B", m); }};
    CQvFwUpdState c{"C", [this](CQvFwUpdMsg* m) { return Handle("C", m); }};

    // The key is "state/message", so a second On for the same pair replaces the first reaction.
    void On(const std::string& state, const std::string& msg, Reaction r) { m_reactions[state + "/" + msg] = r; }

    std::vector<std::string> journal;
    // Filled in call order by ReleaseDllMsg, so a test can check that each module record was
    // handed back exactly once.
    std::vector<CQvFwUpdMsg*> releasedDllMsgs;

    // The common state stops the machine on AppBtnExit unless told otherwise.
    int RunToEnd() { return Run(); }

    using CQvFwUpdStateMach::m_instanceIds;

protected:
    // Records the record instead of freeing it; the record stays allocated and the test deletes it
    // afterwards.
    bool ReleaseDllMsg(CQvFwUpdMsg* msg) override
    {
        releasedDllMsgs.push_back(msg);
        return true;
    }

private:
    // The journal entry is written before any reaction runs, so a reaction that throws still
    // leaves its entry in the journal.
    CQvFwUpdMsg* Handle(const std::string& state, CQvFwUpdMsg* msg)
    {
        const std::string name = msg->Name();
        journal.push_back(state + ":" + name);
        if (auto it = m_reactions.find(state + "/" + name); it != m_reactions.end())
            return it->second(*this, msg);
        // The default exit: with no reaction registered, AppBtnExit stops the machine only when it
        // reaches the common state unconsumed.
        if (state == "Common" && name == "AppBtnExit")
            RequestStop();
        // Returning the message unconsumed lets it pass on, from the current state to the common
        // state.
        return msg;
    }

    std::map<std::string, Reaction> m_reactions;
};

// Drops each entry that starts with prefix; rfind(prefix, 0) searches only from position 0. For
// example, with "Common:", "Common:StateStart" is dropped and "A:StateStart" is kept.
std::vector<std::string> Without(const std::vector<std::string>& journal, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& e : journal)
        if (e.rfind(prefix, 0) != 0)
            out.push_back(e);
    return out;
}

} // namespace

// With no states set, Run returns 0 at once, hands no queued message to any handler and writes
// exactly one log line.
TEST(StateMach, MissingStatesEndRunAtOnceWithALogLine)
{
    ScopedLog log;
    TestMachine m(false);
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    EXPECT_EQ(m.RunToEnd(), 0);
    EXPECT_TRUE(m.journal.empty());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "*** SW_ERROR *** CQvFwUpdStateMach::Run() - Exiting because the SetCommonState() and "
                               "SetStartingState() functions were not called in the controller's constructor"});
}

// The expected journal traces the framing. A gets StateStart, then the common state does. The move
// to B is A:StateExit, B:StateEnter, B:StateStart. A move from B to B repeats all three, and
// AppBtnExit reaches B before the common state stops the run.
TEST(StateMach, TransitionsAreFramedAndTheStartingStateSeesNoEnter)
{
    TestMachine m;
    m.On("A", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.b);
        return nullptr;
    });
    m.On("B", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.b); // to itself: the full framing again
        return nullptr;
    });
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_EXIT));
    EXPECT_EQ(m.RunToEnd(), 0);
    const std::vector<std::string> expected{"A:StateStart",     "Common:StateStart", "A:AppBtnContinue",
                                            "A:StateExit",      "B:StateEnter",      "B:StateStart",
                                            "B:AppBtnContinue", "B:StateExit",       "B:StateEnter",
                                            "B:StateStart",     "B:AppBtnExit",      "Common:AppBtnExit"};
    EXPECT_EQ(m.journal, expected);
}

// Two requests in one handler enter only C, the later one. A request for the common state changes
// nothing: C stays current, with no StateExit, and still gets AppBtnExit.
TEST(StateMach, LastRequestWinsAndTheCommonStateIsNeverEntered)
{
    TestMachine m;
    m.On("A", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.b);
        t.SetNextState(&t.c);
        return nullptr;
    });
    m.On("C", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.common);
        return nullptr;
    });
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_EXIT));
    m.RunToEnd();
    const auto seen = Without(m.journal, "Common:");
    const std::vector<std::string> expected{"A:StateStart", "A:AppBtnContinue", "A:StateExit", "C:StateEnter",
                                            "C:StateStart", "C:AppBtnContinue", "C:AppBtnExit"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(m.GetCurrentState(), &m.c);
}

// A consumes Rescan and Exit, so the common state never stops the run. Continue has no reaction in
// A and goes on to the common state. Accept stops the run from A itself.
TEST(StateMach, ConsumedMessagesDoNotReachTheCommonState)
{
    TestMachine m;
    m.On("A", "AppBtnRescan", [](TestMachine&, CQvFwUpdMsg*) { return nullptr; });
    m.On("A", "AppBtnExit", [](TestMachine&, CQvFwUpdMsg*) { return nullptr; });
    m.On("A", "AppBtnAccept", [](TestMachine& t, CQvFwUpdMsg*) {
        t.RequestStop();
        return nullptr;
    });
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_RESCAN));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_EXIT)); // consumed: the common state cannot stop the machine
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_ACCEPT));
    EXPECT_EQ(m.RunToEnd(), 0);
    const std::vector<std::string> expected{"A:StateStart",  "Common:StateStart", "A:AppBtnRescan",
                                            "A:AppBtnExit",  "A:AppBtnContinue",  "Common:AppBtnContinue",
                                            "A:AppBtnAccept"};
    EXPECT_EQ(m.journal, expected);
}

// B asks to leave while handling StateEnter, so B gets StateExit right away and never sees
// StateStart; C is then framed normally.
TEST(StateMach, ARequestMadeOnStateEnterLeavesAtOnceWithoutStateStart)
{
    TestMachine m;
    m.On("A", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.b);
        return nullptr;
    });
    m.On("B", "StateEnter", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.c);
        return nullptr;
    });
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_EXIT));
    m.RunToEnd();
    const auto seen = Without(m.journal, "Common:");
    const std::vector<std::string> expected{"A:StateStart", "A:AppBtnContinue", "A:StateExit",  "B:StateEnter",
                                            "B:StateExit",  "C:StateEnter",     "C:StateStart", "C:AppBtnExit"};
    EXPECT_EQ(seen, expected);
}

// A consumes the module record but marks it deferred, so it is handed to B after B:StateEnter and
// before B:StateStart. Rescan, deferred in B, is still held when the run ends. Run then empties
// the deferred list and hands the module record to ReleaseDllMsg once, even though two states saw
// it.
TEST(StateMach, DeferredMessagesReachTheNextStateAndAreReleasedAtTheEnd)
{
    TestMachine m;
    m.On("A", "DllReadyForUnload", [](TestMachine&, CQvFwUpdMsg* msg) {
        msg->Header().m_bDeferred = 1;
        return nullptr;
    });
    m.On("A", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.b);
        return nullptr;
    });
    m.On("B", "DllReadyForUnload", [](TestMachine&, CQvFwUpdMsg*) { return nullptr; });
    m.On("B", "AppBtnRescan", [](TestMachine&, CQvFwUpdMsg* msg) {
        msg->Header().m_bDeferred = 1; // kept beyond the end of the run
        return nullptr;
    });

    // A module record: it must go back through ReleaseDllMsg, once.
    CQvFwUpdMsg* dll = Msg(QV_FWMSG_DLL_READY_FOR_UNLOAD);
    ASSERT_NE(dll, nullptr);
    m.PostMsg(dll);
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_RESCAN));
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_EXIT));
    EXPECT_EQ(m.RunToEnd(), 0);

    const auto seen = Without(m.journal, "Common:");
    const std::vector<std::string> expected{"A:StateStart", "A:DllReadyForUnload", "A:AppBtnContinue",
                                            "A:StateExit",  "B:StateEnter",        "B:DllReadyForUnload",
                                            "B:StateStart", "B:AppBtnRescan",      "B:AppBtnExit"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(m.releasedDllMsgs, std::vector<CQvFwUpdMsg*>{dll});
    EXPECT_EQ(m.DeferredCount(), 0u);
    // ReleaseDllMsg only recorded the pointer, so the test frees the record.
    CQvFwUpdMsg::DeleteRecord(dll);
}

// A ProgramException ends Run with 0 and a line carrying its text; any other thrown value ends Run
// with 1 and no text. Both lines name the current state, the message and errno in hex.
TEST(StateMach, ExceptionsEndRunWithTheirLogLines)
{
    struct Case {
        bool program;
        int expectedExit;
        std::string line;
    };
    const Case cases[] = {
        {true, 0,
         "*** SW_ERROR *** CQvFwUpdStateMach::Run() - Program Exception State:B, Msg:AppBtnExit, error:0x0, boom"},
        {false, 1,
         "*** SW_ERROR *** CQvFwUpdStateMach::Run() - Unexpected Exception State:B, Msg:AppBtnExit, error:0x0"},
    };
    for (const Case& c : cases) {
        ScopedLog log;
        TestMachine m;
        m.On("A", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
            t.SetNextState(&t.b);
            return nullptr;
        });
        m.On("B", "AppBtnExit", [&c](TestMachine&, CQvFwUpdMsg*) -> CQvFwUpdMsg* {
            // errno is cleared so that the line's error field is predictable: "error:0x0".
            errno = 0;
            if (c.program)
                throw ProgramException("boom");
            throw 42;
        });
        m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
        m.PostMsg(Msg(QV_FWMSG_APP_BTN_EXIT));
        // Queued behind the throwing message, so it is never taken and stays in the queue after
        // Run returns.
        CQvFwUpdMsg* left = Msg(QV_FWMSG_DLG_CHANGE_PANEL);
        m.PostMsg(left);
        EXPECT_EQ(m.RunToEnd(), c.expectedExit);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
        // The run ended without flushing: the record is still queued.
        EXPECT_EQ(m.GetQueue().GetCount(), 1);
        EXPECT_EQ(m.GetQueue().RemoveNextMsg(), left);
        CQvFwUpdMsg::DeleteRecord(left);
    }
}

// An exception thrown during a transition has no message being handled, so the line shows
// "Msg:__"; errno 5 appears as 0x5.
TEST(StateMach, ExceptionDuringTransitionNamesNoMessage)
{
    ScopedLog log;
    TestMachine m;
    m.On("A", "AppBtnContinue", [](TestMachine& t, CQvFwUpdMsg*) {
        t.SetNextState(&t.b);
        return nullptr;
    });
    m.On("B", "StateEnter", [](TestMachine&, CQvFwUpdMsg*) -> CQvFwUpdMsg* {
        errno = 5;
        throw ProgramException("enter failed");
    });
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    EXPECT_EQ(m.RunToEnd(), 0);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"*** SW_ERROR *** CQvFwUpdStateMach::Run() - Program Exception "
                                                    "State:B, Msg:__, error:0x5, enter failed"});
}

// ReleaseMsg returns false for nullptr, true for a singleton and true for a heap record. For a
// module record it returns false and hands the record to ReleaseDllMsg.
TEST(StateMach, ReleaseMsgFollowsTheFlags)
{
    TestMachine m;
    EXPECT_FALSE(m.ReleaseMsg(nullptr));
    EXPECT_TRUE(m.ReleaseMsg(Msg(QV_FWMSG_APP_BTN_EXIT)));     // singleton: nothing freed
    EXPECT_TRUE(m.ReleaseMsg(Msg(QV_FWMSG_DLG_CHANGE_PANEL))); // heap: deleted (the sanitizers see a leak otherwise)
    CQvFwUpdMsg* dll = Msg(QV_FWMSG_DLL_READY_FOR_UNLOAD);
    EXPECT_FALSE(m.ReleaseMsg(dll));
    EXPECT_EQ(m.releasedDllMsgs, std::vector<CQvFwUpdMsg*>{dll});
    CQvFwUpdMsg::DeleteRecord(dll);
}

// Four threads post 250 Continues each while Run waits on another thread. All 1000 are handled
// before the Exit posted after them, since that Exit is queued last.
TEST(StateMach, OtherThreadsPostAndStopAWaitingMachine)
{
    TestMachine m;
    std::atomic<int> continues{0};
    m.On("A", "AppBtnContinue", [&continues](TestMachine&, CQvFwUpdMsg*) {
        ++continues;
        return nullptr;
    });
    int exitCode = -1;
    std::thread runner([&] { exitCode = m.RunToEnd(); });
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&m] {
            for (int i = 0; i < 250; ++i)
                m.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
        });
    for (auto& t : posters)
        t.join();
    m.PostMsg(Msg(QV_FWMSG_APP_BTN_EXIT));
    runner.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(continues.load(), 1000);

    // A machine idle in its wait stops when asked from outside.
    TestMachine idle;
    std::thread idleRunner([&] { exitCode = idle.RunToEnd(); });
    // A busy wait with yield: the count reaches 0 only after Run has taken the queued StateStart,
    // so RequestStop below arrives while Run is waiting.
    while (idle.GetQueue().GetCount() != 0) // its StateStart has been taken
        std::this_thread::yield();
    // Called from this thread; the idle machine's wait must wake for it, or idleRunner.join would
    // never return.
    idle.RequestStop();
    idleRunner.join();
    EXPECT_EQ(exitCode, 0);
}
