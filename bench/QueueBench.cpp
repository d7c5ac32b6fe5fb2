// Post-to-take throughput of the message queue with 1 and 4 posting threads
// and one taking thread that waits like a state machine does (stop event or
// wake semaphore, then RemoveNextMsg), beside a bare std::mutex +
// std::condition_variable + std::deque queue doing the same work.
// items_per_second is messages taken per second.
#include "framework/CQvFwUpdEvent.h"
#include "framework/CQvFwUpdMsg.h"
#include "framework/CQvFwUpdMsgQueue.h"
#include "framework/CQvFwUpdSemaphore.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each run posts this many messages in total, split evenly among the producers: all 200000 with 1
// producer, 50000 each with 4.
constexpr int kMessagesPerRun = 200000;

// The baseline: a plain locked deque whose taker sleeps on a condition variable until something is
// queued.
class BareQueue {
public:
    void Post(CQvFwUpdMsg* msg)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_messages.push_back(msg);
        }
        // Notifying after the lock is released lets the woken taker get the mutex without waiting
        // on this thread.
        m_ready.notify_one();
    }
    CQvFwUpdMsg* Take()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers wakeups with nothing queued and messages posted before the taker
        // began waiting.
        m_ready.wait(lock, [this] { return !m_messages.empty(); });
        CQvFwUpdMsg* msg = m_messages.front();
        m_messages.pop_front();
        return msg;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<CQvFwUpdMsg*> m_messages;
};

template <typename PostFn> std::vector<std::thread> StartProducers(int producers, PostFn post)
{
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([post, count = kMessagesPerRun / producers] {
            for (int i = 0; i < count; ++i)
                post();
        });
    return threads;
}

void MsgQueue(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    // One message is created before the loop and the same pointer is posted every time, so no
    // message is created inside the timed runs.
    CQvFwUpdMsg* msg = CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_APP_BTN_OKAY);
    for (auto _ : state) {
        // A fresh queue and stop event each run, so nothing queued in one run carries over to the
        // next.
        CQvFwUpdMsgQueue queue;
        CQvFwUpdEvent stop;
        auto threads = StartProducers(producers, [&queue, msg] { queue.PostMsg(msg); });
        int taken = 0;
        while (taken < kMessagesPerRun) {
            // Index 1 is the queue's wake semaphore; stop is never set here, so any other result
            // ends the run early and the count check below reports it.
            if (CQvFwUpdSemaphore::MultiLock({&stop, &queue.GetWakeSemaphore()}) != 1)
                break;
            // Only wakes that actually yield a message are counted.
            if (queue.RemoveNextMsg() != nullptr)
                ++taken;
        }
        for (auto& t : threads)
            t.join();
        if (taken != kMessagesPerRun)
            state.SkipWithError("messages lost");
    }
    state.SetItemsProcessed(state.iterations() * kMessagesPerRun);
}

void BareMutexQueue(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    CQvFwUpdMsg* msg = CQvFwUpdMsg::CreateMsgFromId(QV_FWMSG_APP_BTN_OKAY);
    for (auto _ : state) {
        BareQueue queue;
        auto threads = StartProducers(producers, [&queue, msg] { queue.Post(msg); });
        int taken = 0;
        while (taken < kMessagesPerRun)
            if (queue.Take() != nullptr)
                ++taken;
        for (auto& t : threads)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * kMessagesPerRun);
}

} // namespace

// Real time, because the work is spread over the producer threads and the taking thread.
BENCHMARK(MsgQueue)->ArgName("producers")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareMutexQueue)->ArgName("producers")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
