// Waiting in the window's tests: events are processed until the condition
// holds or the guard time has passed (the guard only stops a test that
// would otherwise hang; nothing is measured).
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace ui_tests {

inline bool ProcessUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(30))
{
    const auto giveUp = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace ui_tests
