// The main window of the console front end. The controller's panel changes
// arrive on its thread and are queued for the console loop with the display
// fields as they stood; module records go on to the controller.
#pragma once

#include "controller/MainDlgFields.h"
#include "platform/WindowChannel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

class CUpdateController;

class ConsoleWindow : public platform::WindowChannel {
public:
    struct Event {
        bool stopped = false; // the controller has stopped
        int panel = 0;
        int result = 0;
        MainDlgFields fields;
    };

    explicit ConsoleWindow(const MainDlgFields& fields);

    bool Post(uint32_t messageId, void* record, uintptr_t param2) override;
    void ForwardTo(CUpdateController* controller);
    void Stopped();
    // Blocks until the next event.
    Event Next();

private:
    const MainDlgFields& m_fields;
    const uint32_t m_guiChanMsgId;
    const uint32_t m_contChanMsgId;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Event> m_events;
    CUpdateController* m_controller = nullptr;
};
