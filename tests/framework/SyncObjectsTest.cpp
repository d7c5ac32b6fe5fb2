/*
 * Tests the synchronisation objects (semaphores, events, timers and a lock-file mutex), all of
 * which are CQvFwUpdWaitable and can be waited on alone or together through WaitForAny and
 * MultiLock. A wait returns the index of the object that was signalled, kTimeout or kFailed. Each
 * failing call records a text through ReportSyncFailure, and LastSyncFailure returns the calling
 * thread's last text, which most tests check. The mutex tests point the lock folder at a temporary
 * one through QV_RUNTIME_DIR, fork a holder that dies still holding the lock, and plant links, a
 * FIFO and shared folders that must not be used.
 */
#include "framework/CQvFwUpdEvent.h"
#include "framework/CQvFwUpdMutex.h"
#include "framework/CQvFwUpdSemaphore.h"
#include "framework/CQvFwUpdTimer.h"
#include "framework/SyncFailure.h"
#include "framework/WaitGuards.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int kFailed = CQvFwUpdWaitable::kWaitFailed;
constexpr int kTimeout = CQvFwUpdWaitable::kWaitTimeout;

// A zero timeout makes the wait return at once: 0 if the object is signalled, kTimeout if not.
int WaitNow(CQvFwUpdWaitable* object)
{
    return CQvFwUpdWaitable::WaitForAny(std::span(&object, 1), 0);
}

// Points the lock folder at a folder of the test's own for its lifetime.
class RuntimeDir {
public:
    // The variable is overwritten if already set and removed on exit, so later tests get the
    // default folder again.
    explicit RuntimeDir(const fs::path& dir) { setenv("QV_RUNTIME_DIR", dir.c_str(), 1); }
    ~RuntimeDir() { unsetenv("QV_RUNTIME_DIR"); }
};

} // namespace

TEST(SyncFailure, ComposesWhatFailedWithTheSystemText)
{
    struct Case {
        int error;
        const char* expected;
    };
    // The system's text for errno follows " : ". An errno without one, 0 or an out-of-range value,
    // gives the fixed fallback wording instead.
    const Case cases[] = {
        {EINVAL, "CQvFwUpdMutex::Lock Failure : Invalid argument"},
        {EOVERFLOW, "CQvFwUpdMutex::Lock Failure : Value too large for defined data type"},
        {0, "CQvFwUpdMutex::Lock Failure :  Failed to retrieve system error"},
        {98765, "CQvFwUpdMutex::Lock Failure :  Failed to retrieve system error"},
    };
    for (const Case& c : cases) {
        errno = c.error;
        EXPECT_EQ(ReportSyncFailure("CQvFwUpdMutex::Lock Failure"), c.expected);
        EXPECT_EQ(LastSyncFailure(), c.expected);
        // Reporting leaves errno as it was.
        EXPECT_EQ(errno, c.error);
    }
    // Kept per thread.
    std::string elsewhere = "unset";
    // A new thread has reported nothing, so its last failure text is empty.
    std::thread([&] { elsewhere = LastSyncFailure(); }).join();
    EXPECT_EQ(elsewhere, "");
}

TEST(Semaphore, CountsUpToItsMaximum)
{
    // One count to start and at most one: the first Lock takes it and the next two fail, the timed
    // one after waiting 20 ms.
    CQvFwUpdSemaphore lock(1, 1);
    ASSERT_TRUE(lock.IsValid());
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_FALSE(lock.Lock(0));
    EXPECT_FALSE(lock.Lock(20));
    int32_t previous = -1;
    EXPECT_TRUE(lock.Unlock(&previous));
    EXPECT_EQ(previous, 0);
    previous = -1;
    // A second Unlock would go above the maximum, so it fails, leaves the previous count untouched
    // and records the overflow text.
    EXPECT_FALSE(lock.Unlock(&previous));
    EXPECT_EQ(previous, -1);
    EXPECT_EQ(LastSyncFailure(), "CQvFwUpdSemaphore::Unlock Error : Value too large for defined data type");
    EXPECT_TRUE(lock.Lock(CQvFwUpdWaitable::kInfinite));

    // Starting at 2, one Unlock gives 3 and reports 2, so exactly three Lock(0) calls succeed.
    CQvFwUpdSemaphore counter(2, 5);
    EXPECT_TRUE(counter.Unlock(&previous));
    EXPECT_EQ(previous, 2);
    EXPECT_TRUE(counter.Lock(0) && counter.Lock(0) && counter.Lock(0));
    EXPECT_FALSE(counter.Lock(0));
}

TEST(Semaphore, InvalidCountsGiveASemaphoreThatAlwaysFails)
{
    // A negative start, a start above the maximum, a zero maximum and a negative maximum are each
    // invalid.
    const std::pair<int32_t, int32_t> counts[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
    for (const auto& [initial, maximum] : counts) {
        SCOPED_TRACE(testing::Message() << initial << "/" << maximum);
        CQvFwUpdSemaphore bad(initial, maximum);
        EXPECT_FALSE(bad.IsValid());
        EXPECT_FALSE(bad.Lock(0));
        EXPECT_FALSE(bad.Unlock());
        CQvFwUpdEvent set(true);
        // Refused before any wait, even next to a signalled object.
        EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&set, &bad}), kFailed);
        EXPECT_EQ(LastSyncFailure(), "CQvFwUpdSemaphore::MultiLock Failure : Invalid argument");
    }
}

TEST(MultiLock, RefusesBadListsWithoutWaiting)
{
    // Four objects are one too many (three are waited on elsewhere in this file); an empty list
    // and a null entry are refused the same way.
    CQvFwUpdSemaphore a(0, 1), b(0, 1), c(0, 1), d(0, 1);
    // None is signalled: a wait would never end.
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&a, &b, &c, &d}), kFailed);
    EXPECT_EQ(LastSyncFailure(), "CQvFwUpdSemaphore::MultiLock MaxWaitHandles Exceeded : Invalid argument");
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({}), kFailed);
    EXPECT_EQ(LastSyncFailure(), "CQvFwUpdSemaphore::MultiLock Failure : Invalid argument");
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&a, nullptr}), kFailed);
    EXPECT_EQ(LastSyncFailure(), "CQvFwUpdSemaphore::MultiLock Failure : Invalid argument");
}

TEST(MultiLock, LowestSignalledIndexWinsAndOnlyItsSignalIsTaken)
{
    CQvFwUpdEvent stop;
    CQvFwUpdSemaphore first(1, 10), second(1, 10);
    // The first call takes first's only count, so on the second call first is empty and second
    // wins; both are then empty.
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&stop, &first, &second}), 1);
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&stop, &first, &second}), 2);
    EXPECT_FALSE(first.Lock(0));
    EXPECT_FALSE(second.Lock(0));

    // A set event wins over a semaphore behind it and leaves its count.
    ASSERT_TRUE(second.Unlock());
    stop.SetEvent();
    // The event stays set after being waited on, so it wins again, and second's count is never
    // taken.
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&stop, &second}), 0);
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&stop, &second}), 0);
    EXPECT_TRUE(second.Lock(0));
}

TEST(MultiLock, SleeperWakesForWhicheverObjectIsSignalled)
{
    CQvFwUpdEvent stop;
    // The maximum is the largest 32-bit count, so Unlock never fails here.
    CQvFwUpdSemaphore wake(0, 0x7FFFFFFF);
    std::vector<int> results;
    std::atomic<int> done{0};
    GuardedThread waiter([&] {
        for (int i = 0; i < 3; ++i) {
            results.push_back(CQvFwUpdSemaphore::MultiLock({&stop, &wake}));
            ++done;
        }
    });
    ASSERT_TRUE(wake.Unlock());
    // Each Unlock must wake the waiter once before the next, so the results are two wakes and then
    // the stop.
    ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
    ASSERT_TRUE(wake.Unlock());
    ASSERT_TRUE(Eventually([&] { return done.load() == 2; }));
    stop.SetEvent();
    waiter.Join();
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
    // Both counts were taken, so none is left.
    EXPECT_FALSE(wake.Lock(0));
}

// Two threads hand a token back and forth through two semaphores; a wake
// that got lost would leave both asleep for good.
TEST(Semaphore, PingPongLosesNoWake)
{
    CQvFwUpdSemaphore ping(0, 1), pong(0, 1);
    CQvFwUpdEvent never;
    constexpr int kRounds = 50000;
    GuardedThread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Any result other than the ping ends the thread early, and the main loop's pong.Lock
            // then fails with the round number.
            if (CQvFwUpdSemaphore::MultiLock({&never, &ping}) != 1)
                return;
            (void)pong.Unlock();
        }
    });
    int rounds = 0;
    for (; rounds < kRounds; ++rounds) {
        ASSERT_TRUE(ping.Unlock());
        // The ten-second limit turns a lost wake into a failed round instead of a hang.
        ASSERT_TRUE(pong.Lock(10000)) << "round " << rounds;
    }
    other.Join();
    EXPECT_EQ(rounds, kRounds);
}

TEST(Semaphore, EveryBlockedLockerGetsOneCount)
{
    CQvFwUpdSemaphore sem(0, 100);
    constexpr int kThreads = 6;
    std::atomic<int> acquired{0};
    std::vector<GuardedThread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            if (sem.Lock())
                ++acquired;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most likely all asleep by now
    // Six unlocks give six counts, one for each blocked locker.
    for (int i = 0; i < kThreads; ++i)
        ASSERT_TRUE(sem.Unlock());
    for (auto& t : threads)
        t.Join();
    EXPECT_EQ(acquired.load(), kThreads);
    // Every count went to a locker, so none is left over.
    EXPECT_FALSE(sem.Lock(0));
}

TEST(Event, SettingWakesEveryWaiterAndStaysSetUntilReset)
{
    CQvFwUpdEvent event;
    constexpr int kThreads = 3;
    std::atomic<int> woken{0};
    std::vector<GuardedThread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            CQvFwUpdWaitable* self = &event;
            if (CQvFwUpdWaitable::WaitForAny(std::span(&self, 1), CQvFwUpdWaitable::kInfinite) == 0)
                ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most likely all asleep by now
    event.SetEvent();
    for (auto& t : threads)
        t.Join();
    EXPECT_EQ(woken.load(), kThreads);
    // Waking the waiters did not reset the event, so it is still set on both checks.
    EXPECT_TRUE(event.WaitForEvent(0));
    EXPECT_TRUE(event.WaitForEvent(0));
    event.ResetEvent();
    EXPECT_EQ(WaitNow(&event), kTimeout);
}

TEST(Event, WaitForEventWaitsItsTwoSecondsWhateverTheArgument)
{
    CQvFwUpdEvent event;
    const auto start = std::chrono::steady_clock::now();
    // An unset event makes WaitForEvent return false only after at least two seconds, even with 0
    // as its argument.
    EXPECT_FALSE(event.WaitForEvent(0));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
}

TEST(Timer, FiresOnceAndCanBeCancelled)
{
    CQvFwUpdTimer timer;
    CQvFwUpdEvent never;
    EXPECT_EQ(WaitNow(&timer), kTimeout);
    // Armed for 20 ms, the timer wakes the wait as index 1, behind the event that never fires.
    timer.Set(20);
    EXPECT_EQ(CQvFwUpdSemaphore::MultiLock({&never, &timer}), 1);
    // Auto-reset: the wait that took the expiry disarmed it.
    EXPECT_EQ(WaitNow(&timer), kTimeout);

    // Cancel disarms the timer even when its zero delay has already run out, so nothing is
    // signalled.
    timer.Set(0);
    timer.Cancel();
    EXPECT_EQ(WaitNow(&timer), kTimeout);

    timer.Set(0);
    EXPECT_EQ(WaitNow(&timer), 0);
}

TEST(Timer, ArmingWakesAWaiterThatHadNoDeadline)
{
    CQvFwUpdTimer timer;
    CQvFwUpdEvent never;
    int result = kFailed;
    // The waiter may start waiting before or after the arming; both orders must end with index 1.
    GuardedThread waiter([&] { result = CQvFwUpdSemaphore::MultiLock({&never, &timer}); });
    // Whether the waiter is asleep yet or not, arming must reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timer.Set(10);
    waiter.Join();
    EXPECT_EQ(result, 1);
}

TEST(Mutex, OneHolderAtATime)
{
    TempDir dir;
    RuntimeDir runtime(dir.Path());
    // Two objects with the default name share one lock file, so only one of them can hold it, even
    // in one process.
    CQvFwUpdMutex first;
    CQvFwUpdMutex second;
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(first.Name(), "ZorvexUiFwAppMutexNameNew");
    EXPECT_EQ(first.LockFilePath(), dir / "ZorvexUiFwAppMutexNameNew.lock");

    EXPECT_TRUE(first.Lock());
    EXPECT_FALSE(second.Lock());
    // Unlocking a mutex the caller does not hold fails and records the not-permitted text.
    EXPECT_FALSE(second.Unlock());
    EXPECT_EQ(LastSyncFailure(), "CQvFwUpdMutex::Unlock Error : Operation not permitted");
    EXPECT_TRUE(first.Unlock());
    EXPECT_TRUE(second.Lock());
    // Once the second object holds the lock, the first one cannot take it back.
    EXPECT_FALSE(first.Lock());

    // Names are cut to 127 characters, and the lock file exists as soon as the object is
    // constructed.
    const CQvFwUpdMutex longName(std::string(200, 'n'));
    EXPECT_EQ(longName.Name(), std::string(127, 'n'));
    EXPECT_TRUE(fs::exists(dir / (std::string(127, 'n') + ".lock")));
}

TEST(Mutex, HolderThatDiesLeavesTheMutexFree)
{
    TempDir dir;
    RuntimeDir runtime(dir.Path());
    // Two pipes form a handshake: the child reports whether it got the lock, then waits for the
    // parent's go.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CQvFwUpdMutex held;
        const char ok = held.Lock() ? 'y' : 'n';
        (void)!write(toParent[1], &ok, 1);
        char go;
        (void)!read(toChild[0], &go, 1);
        // _exit ends the child without running destructors, so the lock is never released by code.
        _exit(0); // without unlocking
    }
    char ok = 0;
    ASSERT_EQ(read(toParent[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    CQvFwUpdMutex mine;
    // While the child lives and holds the lock, another process cannot take it.
    EXPECT_FALSE(mine.Lock());
    (void)!write(toChild[1], "g", 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Once the child has been reaped, the lock is free again.
    EXPECT_TRUE(mine.Lock());
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST(Mutex, PlantedLinksFifosAndSharedFoldersAreNotUsed)
{
    TempDir dir;
    // The process id in the name keeps parallel runs from sharing lock files.
    const std::string name = "QvMutexTest" + std::to_string(getpid());
    const fs::path planted = dir / "planted";
    const fs::path shared = dir / "shared";
    fs::create_directories(planted);
    fs::create_directories(shared);
    // All permission bits make the folder writable by anyone.
    fs::permissions(shared, fs::perms::all);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        const char* what;
        fs::path folder;
        std::function<void()> plant;
    } cases[] = {
        {"link", planted, [&] { fs::create_symlink(dir / "target", planted / (name + ".lock")); }},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"fifo", dir.Path(), [&] { fs::rename(dir / "fifo", dir / (name + ".lock")); }},
        {"folder anyone may write to", shared, [] {}},
        {"link to a folder", dir / "link", [&] { fs::create_directory_symlink(dir / "planted", dir / "link"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        RuntimeDir runtime(c.folder);
        CQvFwUpdMutex mutex(name);
        // The next folder serves instead (root's own, or the user's).
        EXPECT_NE(mutex.LockFilePath().parent_path(), c.folder);
        // The link's target never appears, so the link was not followed.
        EXPECT_FALSE(fs::exists(dir / "target"));
        if (mutex.IsValid()) {
            EXPECT_TRUE(mutex.Lock());
            // The lock file is removed so that the next case starts without one in the fallback
            // folder.
            fs::remove(mutex.LockFilePath());
        }
    }
}
