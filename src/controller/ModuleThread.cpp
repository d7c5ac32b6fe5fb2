#include "controller/ModuleThread.h"

#include "framework/ApplicationLog.h"
#include "framework/TextFormat.h"

#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Handles count up from a value no small integer or null pointer a broken
// module might hand back could hit by chance.
constexpr uintptr_t kFirstHandle = 0x51F0000;

struct Registry {
    std::mutex mutex;
    uintptr_t next = kFirstHandle;
    // Kept for the life of the process: the program may ask about a handle
    // long after its thread ended, and there are only a few per run.
    std::map<uintptr_t, std::shared_ptr<ModuleThread>> threads;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

uintptr_t ModuleThread::Start(ThreadMain threadMain, void* argument)
{
    if (threadMain == nullptr)
        return 0;
    Registry& registry = TheRegistry();
    std::shared_ptr<ModuleThread> thread;
    {
        std::lock_guard lock(registry.mutex);
        thread = std::make_shared<ModuleThread>(registry.next++);
        registry.threads.emplace(thread->Handle(), thread);
    }
    try {
        std::thread(Run, thread, threadMain, argument).detach();
    } catch (const std::system_error& e) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** ModuleThread::Start - the module's thread could not be "
                                  "started: %s",
                                  e.what()));
        std::lock_guard lock(registry.mutex);
        registry.threads.erase(thread->Handle());
        return 0;
    }
    return thread->Handle();
}

std::shared_ptr<ModuleThread> ModuleThread::Find(uintptr_t handle)
{
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.threads.find(handle);
    return it == registry.threads.end() ? nullptr : it->second;
}

void ModuleThread::Run(std::shared_ptr<ModuleThread> self, ThreadMain threadMain, void* argument)
{
    try {
        threadMain(argument);
    } catch (const std::exception& e) {
        WriteLogIfOpen(FormatText("*** SW_ERROR *** ModuleThread::Run - the module's thread ended with an "
                                  "exception: %s",
                                  e.what()));
    } catch (...) {
        WriteLogIfOpen("*** SW_ERROR *** ModuleThread::Run - the module's thread ended with an unknown exception");
    }
    self->m_ended.store(true);
    self->m_exited.SetEvent();
}
