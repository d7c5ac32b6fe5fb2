/*
 * Tests for the timer pieces that sit between the firmware-update state machines and the clock. A
 * watchdog is armed with Start(message queue, message, owner, delay in ms); when it fires, its
 * message is posted ahead of messages already waiting. Restarting or cancelling a watchdog that
 * has not fired hands the pending message back through the owner's ReleaseDllMsg. Every watchdog
 * relies on the one process-wide timer queue and its lock, which two tests use directly.
 * CQvFwUpdTimerAlarm waits for an object or a delay and reports which came first.
 */
#include "framework/CQvFwUpdEvent.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/CQvFwUpdMsgQueue.h"
#include "framework/CQvFwUpdSemaphore.h"
#include "framework/CQvFwUpdStateMach.h"
#include "framework/CQvFwUpdTimerAlarm.h"
#include "framework/CQvFwUpdTimerQueue.h"
#include "framework/CQvFwUpdWatchdogTimer.h"
#include "framework/FwMsgCatalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The tests compare two calls with the same button id by pointer, so they expect those ids to give
// one shared record; the module records made in the restart test are instead deleted by hand.
CQvFwUpdMsg* Msg(int id)
{
    return CQvFwUpdMsg::CreateMsgFromId(id);
}

// An owner that records what the watchdog hands back on cancel.
class Owner : public CQvFwUpdStateMach {
public:
    // The messages handed back, in order, so a test can check both which were released and in what
    // sequence.
    std::vector<CQvFwUpdMsg*> released;
    // Returning true reports the release as handled; the record stays alive so the test can
    // compare and later delete it.
    bool ReleaseDllMsg(CQvFwUpdMsg* msg) override
    {
        released.push_back(msg);
        return true;
    }
};

// Waits (generously: machines here are noisy) until the queue holds n messages.
bool WaitForCount(CQvFwUpdMsgQueue& queue, int n)
{
    // The deadline is far above any delay used here, so only a timer that never fires runs into
    // it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (queue.GetCount() < n) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // Polls every millisecond instead of spinning, so the timer thread gets the CPU.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(Watchdog, FiresIntoThePriorityListAheadOfWaitingMessages)
{
    CQvFwUpdMsgQueue queue;
    Owner owner;
    CQvFwUpdWatchdogTimer watchdog;
    // This message is posted before the watchdog is armed, so it is already waiting when the
    // timeout arrives.
    queue.PostMsg(Msg(QV_FWMSG_APP_BTN_CONTINUE));
    CQvFwUpdMsg* timeout = Msg(QV_FWMSG_TIMEOUT4);
    ASSERT_TRUE(watchdog.Start(&queue, timeout, &owner, 72));
    EXPECT_TRUE(watchdog.IsArmed());
    ASSERT_TRUE(WaitForCount(queue, 2));
    // The timeout comes out first although it was queued second: a fired watchdog posts into the
    // priority list.
    EXPECT_EQ(queue.RemoveNextMsg(), timeout);
    EXPECT_EQ(queue.RemoveNextMsg(), Msg(QV_FWMSG_APP_BTN_CONTINUE));
    EXPECT_FALSE(watchdog.IsArmed());
    // After firing, the watchdog holds no message, so there is nothing left for Cancel to release.
    EXPECT_FALSE(watchdog.Cancel()) << "nothing is pending after the firing";
}

TEST(Watchdog, RestartReplacesThePendingMessageAndCancelReleasesIt)
{
    CQvFwUpdMsgQueue queue;
    Owner owner;
    CQvFwUpdWatchdogTimer watchdog;
    CQvFwUpdMsg* first = Msg(QV_FWMSG_DLL_READY_FOR_UNLOAD); // a module record: released through the owner
    CQvFwUpdMsg* second = Msg(QV_FWMSG_TIMEOUT4);
    // The 60-second delay keeps the first message pending while Start is called again.
    ASSERT_TRUE(watchdog.Start(&queue, first, &owner, 60'000));
    // A second Start on an armed watchdog replaces the pending message, and the replaced one goes
    // to the owner at once.
    ASSERT_TRUE(watchdog.Start(&queue, second, &owner, 50));
    EXPECT_EQ(owner.released, std::vector<CQvFwUpdMsg*>{first});
    // Only the replacement arrives after its 50 ms; the first message is never posted.
    ASSERT_TRUE(WaitForCount(queue, 1));
    EXPECT_EQ(queue.RemoveNextMsg(), second);

    // Cancel before the time: nothing arrives, the message is released.
    CQvFwUpdMsg* third = Msg(QV_FWMSG_DLL_READY_FOR_UNLOAD);
    ASSERT_TRUE(watchdog.Start(&queue, third, &owner, 60'000));
    EXPECT_TRUE(watchdog.Cancel());
    EXPECT_FALSE(watchdog.IsArmed());
    // The release list grows in order: the replaced message from the first part, then the
    // cancelled one.
    EXPECT_EQ(owner.released, (std::vector<CQvFwUpdMsg*>{first, third}));
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_FALSE(watchdog.Cancel()) << "an idle watchdog has nothing to cancel";
    // Released records now belong to the test, which deletes them itself.
    CQvFwUpdMsg::DeleteRecord(first);
    CQvFwUpdMsg::DeleteRecord(third);
}

TEST(Watchdog, ABusyTimerLockMakesStartFailWithinItsBound)
{
    CQvFwUpdMsgQueue queue;
    Owner owner;
    CQvFwUpdWatchdogTimer watchdog;
    // Takes the process-wide timer lock with a zero wait, so the Start below finds it held.
    ASSERT_TRUE(CQvFwUpdTimerQueue::ProcessLock().Lock(0));
    // With the lock held, Start is expected to give up and return false instead of blocking, and
    // to leave the watchdog unarmed.
    EXPECT_FALSE(watchdog.Start(&queue, Msg(QV_FWMSG_TIMEOUT4), &owner, 10));
    EXPECT_FALSE(watchdog.IsArmed());
    CQvFwUpdTimerQueue::ProcessLock().Unlock();
    EXPECT_TRUE(watchdog.Start(&queue, Msg(QV_FWMSG_TIMEOUT4), &owner, 10));
    EXPECT_TRUE(WaitForCount(queue, 1));
}

TEST(Watchdog, ManyWatchdogsFireInDeadlineOrderOnOneThread)
{
    CQvFwUpdMsgQueue queue;
    Owner owner;
    std::vector<std::unique_ptr<CQvFwUpdWatchdogTimer>> dogs;
    // Posted in reverse order of their deadlines.
    const int ids[] = {QV_FWMSG_APP_BTN_RESCAN, QV_FWMSG_APP_BTN_UPDATE, QV_FWMSG_APP_BTN_ACCEPT};
    // The delays pair with the ids in order: RESCAN fires at 300 ms, UPDATE at 150 ms, ACCEPT at
    // 10 ms, so the expected order of arrival is the reverse of the order of arming.
    const uint32_t delays[] = {300, 150, 10};
    for (int i = 0; i < 3; ++i) {
        dogs.push_back(std::make_unique<CQvFwUpdWatchdogTimer>());
        ASSERT_TRUE(dogs.back()->Start(&queue, Msg(ids[i]), &owner, delays[i]));
    }
    ASSERT_TRUE(WaitForCount(queue, 3));
    EXPECT_EQ(queue.RemoveNextMsg(), Msg(QV_FWMSG_APP_BTN_ACCEPT));
    EXPECT_EQ(queue.RemoveNextMsg(), Msg(QV_FWMSG_APP_BTN_UPDATE));
    EXPECT_EQ(queue.RemoveNextMsg(), Msg(QV_FWMSG_APP_BTN_RESCAN));
}

TEST(Watchdog, CancelWaitsForARunningCallback)
{
    // A callback that is slow to finish: DeleteTimer's completion comes only
    // after it has returned.
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    struct Ctx {
        std::atomic<bool>* inside;
        std::atomic<bool>* finished;
    } ctx{&inside, &finished};
    CQvFwUpdTimerQueue* queue = CQvFwUpdTimerQueue::Instance();
    // A delay of 0 makes the callback due at once; the context lives on this stack and must
    // outlive the callback.
    const auto id = queue->CreateTimer(
        0,
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            c->inside->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c->finished->store(true);
        },
        &ctx);
    // Spins until the callback has begun, so DeleteTimer is issued while it is running.
    while (!inside.load())
        std::this_thread::yield();
    CQvFwUpdEvent done;
    queue->DeleteTimer(id, &done);
    // The event is expected to be set only after the callback has returned, which takes 100 ms
    // here; finished being true shows it did not come sooner.
    EXPECT_TRUE(done.WaitForEvent());
    EXPECT_TRUE(finished.load());
}

TEST(TimerAlarm, ReturnsWhichCameFirst)
{
    // The argument true creates the event already set, so the 60-second alarm returns at once.
    CQvFwUpdEvent set(true);
    EXPECT_EQ(CQvFwUpdTimerAlarm(60'000).Wait(&set), CQvFwUpdTimerAlarm::kObjectSignalled);

    CQvFwUpdEvent never;
    EXPECT_EQ(CQvFwUpdTimerAlarm(50).Wait(&never), CQvFwUpdTimerAlarm::kTimerElapsed);
    // Without an object to wait on, only the delay can end the wait.
    EXPECT_EQ(CQvFwUpdTimerAlarm(50).Wait(), CQvFwUpdTimerAlarm::kTimerElapsed);

    // Signalled from another thread while the alarm waits.
    CQvFwUpdEvent later;
    // The event is set 20 ms into a 60-second wait, so the wait must be woken by the event, not by
    // the timer.
    std::thread setter([&later] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        later.SetEvent();
    });
    EXPECT_EQ(CQvFwUpdTimerAlarm(60'000).Wait(&later), CQvFwUpdTimerAlarm::kObjectSignalled);
    setter.join();

    CQvFwUpdSemaphore invalid(2, 1);
    // The test expects a wait on this semaphore to report kWaitFailed rather than either of the
    // other two results.
    EXPECT_EQ(CQvFwUpdTimerAlarm(50).Wait(&invalid), CQvFwUpdTimerAlarm::kWaitFailed);
}

TEST(TimerQueue, TimerDeletedWhileTheWorkerWaitsForItNeverRuns)
{
    // The worker is asleep until this timer's due time when the timer goes;
    // on waking it must not look at the entry it was waiting for.
    std::atomic<int> runs{0};
    CQvFwUpdTimerQueue* queue = CQvFwUpdTimerQueue::Instance();
    const auto id = queue->CreateTimer(
        30, [](void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }, &runs);
    // Five ms is enough for the worker to be asleep waiting for this timer's 30 ms due time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A null event asks for no completion signal.
    queue->DeleteTimer(id, nullptr);
    // Sleeps past the original due time (30 ms) with room to spare, so a run the deletion failed
    // to stop would show up in the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(runs.load(), 0);
}
