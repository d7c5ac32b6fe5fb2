// The controller's own thread: runs the state machine until it stops and
// then tells its owner (the main window closes itself then). The owner
// starts it once the controller is wired to the window.
#pragma once

#include <functional>
#include <thread>

class CQvFwUpdStateMach;

class ControllerThread {
public:
    // Starts the thread at once. onStopped runs on it once Run has returned
    // (not when something escaped Run itself).
    explicit ControllerThread(CQvFwUpdStateMach& machine, std::function<void()> onStopped = {});
    // A machine still running is asked to stop first, so the thread never
    // outlives its owner.
    ~ControllerThread();
    ControllerThread(const ControllerThread&) = delete;
    ControllerThread& operator=(const ControllerThread&) = delete;

    // Waits for the machine to stop; its exit code (Run's, or 0 after an
    // exception that escaped it). Later calls return the same code.
    int Join();

    // The thread body.
    static int LaunchAppController(CQvFwUpdStateMach& machine, const std::function<void()>& onStopped);

private:
    CQvFwUpdStateMach& m_machine;
    int m_exitCode = 0;
    std::thread m_thread;
};
