/*
 * These helpers fake the program's window for module tests. Post queues each record into one
 * process-wide mailbox under its mutex and wakes any waiter. TestWindow's constructor empties the
 * mailbox and installs Post as the host services' window poster, and its destructor removes it.
 * Next takes the oldest record within a time limit. Refuse makes Post drop records and return 0.
 * The fixture helpers load and configure the test module and look up its symbols with dlsym.
 */
#include "ModuleTestSupport.h"

#include "controller/ModuleHostServices.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace testing_support {

namespace {

struct Mailbox {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<PostedRecord> records;
    bool refuse = false;
};

Mailbox& TheMailbox()
{
    // A function-local static is built on first use, so Post and every TestWindow share one
    // mailbox.
    static Mailbox mailbox;
    return mailbox;
}

int Post(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2)
{
    Mailbox& box = TheMailbox();
    std::lock_guard lock(box.mutex);
    // A refused post queues nothing and reports 0 to the caller.
    if (box.refuse)
        return 0;
    box.records.push_back({window, messageId, static_cast<QvFwUpdMsgHeader*>(record), param2});
    box.posted.notify_all();
    return 1;
}

} // namespace

TestWindow::TestWindow()
{
    Mailbox& box = TheMailbox();
    {
        std::lock_guard lock(box.mutex);
        box.records.clear();
        box.refuse = false;
    }
    ModuleHostServices::SetWindowPoster(&Post);
}

TestWindow::~TestWindow()
{
    ModuleHostServices::SetWindowPoster(nullptr);
}

std::optional<PostedRecord> TestWindow::Next(std::chrono::milliseconds limit)
{
    Mailbox& box = TheMailbox();
    std::unique_lock lock(box.mutex);
    // The predicate covers spurious wake-ups. A timeout with an empty queue yields nullopt.
    if (!box.posted.wait_for(lock, limit, [&box] { return !box.records.empty(); }))
        return std::nullopt;
    PostedRecord next = box.records.front();
    box.records.pop_front();
    return next;
}

void TestWindow::Refuse(bool refuse)
{
    Mailbox& box = TheMailbox();
    std::lock_guard lock(box.mutex);
    box.refuse = refuse;
}

TestModuleConfig ModuleHostFixture::DefaultConfig()
{
    TestModuleConfig config{};
    config.version = QV_MODULE_INTERFACE_VERSION;
    config.resultCode = 18;
    return config;
}

void ModuleHostFixture::LoadTestModule(const TestModuleConfig& config)
{
    // A failed load returns from this helper alone, skipping configuration.
    ASSERT_TRUE(host.LoadBrDll(kTestPluginDir, kTestModuleFile));
    TestModuleFunction<TestModuleConfigureFn>("TestModuleConfigure")(&config);
}

void* ModuleHostFixture::LookUp(const char* name)
{
    // Without a loaded module this returns null instead of calling dlsym.
    return host.ModuleHandle() != nullptr ? dlsym(host.ModuleHandle(), name) : nullptr;
}

} // namespace testing_support
