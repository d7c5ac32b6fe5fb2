/*
 * Runs the state machine on its own thread, keeps its exit code, and stops and joins it if the
 * owner goes first.
 */
#include "controller/ControllerThread.h"

#include "framework/ApplicationLog.h"
#include "framework/CQvFwUpdStateMach.h"
#include "framework/TextFormat.h"

// m_thread is declared last, so the body starts after m_machine is bound.
ControllerThread::ControllerThread(CQvFwUpdStateMach& machine, std::function<void()> onStopped)
    : m_machine(machine),
      m_thread([this, onStopped = std::move(onStopped)] { m_exitCode = LaunchAppController(m_machine, onStopped); })
{
}

ControllerThread::~ControllerThread()
{
    if (m_thread.joinable()) {
        m_machine.RequestStop();
        m_thread.join();
    }
}

int ControllerThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_exitCode;
}

int ControllerThread::LaunchAppController(CQvFwUpdStateMach& machine, const std::function<void()>& onStopped)
{
    try {
        const int exitCode = machine.Run();
        if (onStopped)
            onStopped();
        return exitCode;
    } catch (...) {
        // An exception from Run or onStopped lands here, so the exit code stays 0.
        WriteLogIfOpen(FormatText("LaunchAppController - Unexpected Exception, error:0x%X", LastSystemError()));
    }
    return 0;
}
