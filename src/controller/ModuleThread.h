// A thread the program starts for an update module, and its handle: the
// number the module hands back in StartDllControlThread's object and in
// DllReadyForUnload, and the exit event the controller waits on (bounded)
// for the module's thread to end. The program never joins a module's
// thread: a module that does not end its thread must not hang the program.
#pragma once

#include "framework/CQvFwUpdEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ModuleThread {
public:
    using ThreadMain = void (*)(void* argument);

    // Runs threadMain(argument) on a new thread and returns its handle; 0
    // when the thread cannot be started.
    [[nodiscard]] static uintptr_t Start(ThreadMain threadMain, void* argument);
    // The thread a handle names; null for 0 or a handle this program never
    // gave out, so a module's bad handle is never dereferenced.
    [[nodiscard]] static std::shared_ptr<ModuleThread> Find(uintptr_t handle);

    // Set when the thread function has returned.
    CQvFwUpdEvent& ExitEvent() { return m_exited; }
    bool HasEnded() const { return m_ended.load(); }
    uintptr_t Handle() const { return m_handle; }

    explicit ModuleThread(uintptr_t handle) : m_handle(handle) {}
    ModuleThread(const ModuleThread&) = delete;
    ModuleThread& operator=(const ModuleThread&) = delete;

private:
    static void Run(std::shared_ptr<ModuleThread> self, ThreadMain threadMain, void* argument);

    const uintptr_t m_handle;
    CQvFwUpdEvent m_exited;
    std::atomic<bool> m_ended{false};
};
