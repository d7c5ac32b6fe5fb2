#include "framework/CQvFwUpdEvent.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/CQvFwUpdMsgQueue.h"
#include "framework/CQvFwUpdSemaphore.h"
#include "framework/FwMsgCatalogue.h"
#include "framework/WaitGuards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A heap kind that counts how often it is deleted; flags as the test wants.
class ProbeMsg final : public CQvFwUpdMsgKind<ProbeMsg, QvFwUpdMsgHeader, QV_FWMSG_DLG_CHANGE_PANEL> {
public:
    ProbeMsg(bool isStatic, bool isDllMsg) : CQvFwUpdMsgKind(u"Probe", isStatic, isDllMsg) {}
    ~ProbeMsg() { ++deletions; }
    static inline int deletions = 0;
};

// How many wakes the semaphore holds, taking them all.
int DrainWakes(CQvFwUpdMsgQueue& queue)
{
    int wakes = 0;
    while (queue.GetWakeSemaphore().Lock(0))
        ++wakes;
    return wakes;
}

CQvFwUpdMsg* Singleton(int id)
{
    return CQvFwUpdMsg::CreateMsgFromId(id);
}

} // namespace

TEST(MsgQueue, PriorityListIsDrainedFirstAndEachListIsFifo)
{
    CQvFwUpdMsgQueue queue;
    CQvFwUpdMsg* a = Singleton(QV_FWMSG_APP_BTN_ACCEPT);
    CQvFwUpdMsg* b = Singleton(QV_FWMSG_APP_BTN_CONTINUE);
    CQvFwUpdMsg* c = Singleton(QV_FWMSG_APP_BTN_EXIT);
    CQvFwUpdMsg* d = Singleton(QV_FWMSG_TIMEOUT4);
    EXPECT_TRUE(queue.PostMsg(a));
    EXPECT_TRUE(queue.PostMsg(b));
    EXPECT_TRUE(queue.PostPriorityMsg(c));
    EXPECT_TRUE(queue.PostPriorityMsg(d));
    EXPECT_EQ(queue.GetCount(), 4);
    EXPECT_EQ(DrainWakes(queue), 4);

    EXPECT_EQ(queue.RemoveNextMsg(), c);
    EXPECT_EQ(queue.RemoveNextMsg(), d);
    // Posted to the priority list after A was queued, still taken before it.
    EXPECT_TRUE(queue.PostPriorityMsg(c));
    EXPECT_EQ(queue.RemoveNextMsg(), c);
    EXPECT_EQ(queue.RemoveNextMsg(), a);
    EXPECT_EQ(queue.GetCount(), 1);
    EXPECT_EQ(queue.RemoveNextMsg(), b);
    EXPECT_EQ(queue.RemoveNextMsg(), nullptr);
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST(MsgQueue, FlushDeletesOnlyRecordsWithoutFlags)
{
    ProbeMsg::deletions = 0;
    // What a module allocates: the program must never free it.
    auto moduleRecord = std::make_unique<QvFwMsgDllReadyForUnloadRecord>();
    moduleRecord->header.m_nMsgId = QV_FWMSG_DLL_READY_FOR_UNLOAD;
    moduleRecord->header.m_bDllMsg = 1;
    auto* keptStatic = new ProbeMsg(true, false);
    auto* keptModule = new ProbeMsg(false, true);
    auto* keptBoth = new ProbeMsg(true, true);
    CQvFwUpdMsg* dllExit = CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLL_EXIT);

    CQvFwUpdMsgQueue queue;
    queue.PostMsg(new ProbeMsg(false, false));
    queue.PostMsg(Singleton(QV_FWMSG_APP_BTN_RESCAN));
    queue.PostMsg(CQvFwUpdMsg::FromRecord(&moduleRecord->header));
    queue.PostPriorityMsg(keptStatic);
    queue.PostPriorityMsg(new ProbeMsg(false, false));
    queue.PostMsg(keptModule);
    queue.PostMsg(keptBoth);
    queue.PostMsg(dllExit);
    queue.Flush();

    EXPECT_EQ(ProbeMsg::deletions, 2);
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(moduleRecord->header.m_bDllMsg, 1);
    // The wakes stay; a consumer that takes one finds nothing.
    EXPECT_TRUE(queue.GetWakeSemaphore().Lock(0));
    EXPECT_EQ(queue.RemoveNextMsg(), nullptr);
    EXPECT_EQ(DrainWakes(queue), 7);

    for (CQvFwUpdMsg* m : {static_cast<CQvFwUpdMsg*>(keptStatic), static_cast<CQvFwUpdMsg*>(keptModule),
                           static_cast<CQvFwUpdMsg*>(keptBoth), dllExit})
        CQvFwUpdMsg::DeleteRecord(m);
    EXPECT_EQ(ProbeMsg::deletions, 5);
}

TEST(MsgQueue, DestructionFlushes)
{
    ProbeMsg::deletions = 0;
    {
        CQvFwUpdMsgQueue queue;
        queue.PostMsg(new ProbeMsg(false, false));
        queue.PostPriorityMsg(new ProbeMsg(false, false));
    }
    EXPECT_EQ(ProbeMsg::deletions, 2);
}

// The consumer below waits exactly as a state machine's loop does: for its
// stop event or the queue's wake semaphore, then takes at most one message.
TEST(MsgQueue, ManyProducersOneConsumerLoseAndReorderNothing)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    CQvFwUpdMsgQueue queue;
    CQvFwUpdEvent stop;

    std::vector<int> next(kProducers, 0);
    int received = 0;
    bool inOrder = true;
    GuardedThread consumer([&] {
        for (;;) {
            const int woken = CQvFwUpdSemaphore::MultiLock({&stop, &queue.GetWakeSemaphore()});
            if (woken != 1)
                break;
            auto* msg = static_cast<CFwMsgDlgChangePanel*>(queue.RemoveNextMsg());
            if (msg == nullptr)
                continue;
            const int producer = msg->Data().m_panelId;
            inOrder = inOrder && msg->Data().m_resultCode == next[producer];
            ++next[producer];
            ++received;
            CQvFwUpdMsg::DeleteRecord(msg);
        }
    });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                auto* msg = static_cast<CFwMsgDlgChangePanel*>(CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_DLG_CHANGE_PANEL));
                msg->Data().m_panelId = p;
                msg->Data().m_resultCode = i;
                queue.PostMsg(msg);
            }
        });
    for (auto& t : producers)
        t.join();
    // Every message is queued before the stop: a consumer that finds the
    // stop event set may still hold wakes, so drain through the queue first.
    ASSERT_TRUE(Eventually([&] { return queue.GetCount() == 0; }));
    stop.SetEvent();
    consumer.Join();

    EXPECT_EQ(received, kProducers * kPerProducer);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, std::vector<int>(kProducers, kPerProducer));
}

TEST(MsgQueue, SleepingConsumerWakesForEachPost)
{
    CQvFwUpdMsgQueue queue;
    CQvFwUpdEvent stop;
    std::atomic<int> taken{0};
    GuardedThread consumer([&] {
        while (CQvFwUpdSemaphore::MultiLock({&stop, &queue.GetWakeSemaphore()}) == 1)
            if (queue.RemoveNextMsg() != nullptr)
                ++taken;
    });
    // One message at a time, each only after the last was taken, so the
    // consumer is asleep in its wait for most posts.
    for (int i = 0; i < 2000; ++i) {
        queue.PostMsg(Singleton(QV_FWMSG_APP_BTN_OKAY));
        ASSERT_TRUE(Eventually([&] { return taken.load() == i + 1; })) << "message " << i;
    }
    stop.SetEvent();
    consumer.Join();
    EXPECT_EQ(taken.load(), 2000);
}
