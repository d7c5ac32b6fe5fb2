// One run of the updater as every front end sees it: the controller on its
// own thread, wired to a window channel that turns its panel changes into
// events (with a copy of the display fields as the controller wrote them),
// the update module's progress as events, and the user's buttons posted back
// to the controller. The console, the window and the tests each hold one;
// none of them touches the controller directly.
#pragma once

#include "controller/MainDlgFields.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class CUpdateController;
class ControllerWork;
class StringLookup;

struct SessionEvent {
    enum class Kind {
        Panel,    // DlgChangePanel: panel, result, fields
        Progress, // the firmware transfer: done, total, at, remainingMs
        Waiting,  // a step that reports nothing (the drive restarting) began
                  // (longestMs: the most it may take) or ended (longestMs 0)
        Stopped,  // the controller's machine has ended; nothing follows
    };
    Kind kind = Kind::Panel;
    int panel = 0;
    int result = 0;
    MainDlgFields fields;
    uint64_t done = 0;
    uint64_t total = 0;
    // When the module reported this progress. Reports that come faster than
    // the front end takes them are folded into the newest one, so `at` tells
    // how long the module has been quiet (a "still working" indication) and,
    // with an earlier event, how fast it goes.
    std::chrono::steady_clock::time_point at{};
    // Progress: the time the rest of the transfer takes at the pace so far;
    // -1 until that pace is known.
    int64_t remainingMs = -1;
    // Waiting: at most this long; 0 when the wait has ended.
    uint32_t longestMs = 0;
};

class UpdateSession {
public:
    // The program's own controller work and texts.
    UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile);
    // With the work and texts given, which must outlive the session.
    UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile, ControllerWork& work,
                  const StringLookup& strings);
    // A machine still running is asked to stop, and its thread is waited for.
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Called on whichever thread queued an event, while the session's lock is
    // held: it must only wake the front end (never call back into the
    // session). Set before Start.
    void SetEventNotify(std::function<void()> notify);

    // Creates the controller, installs the window channel and the progress
    // sink, and starts the controller's thread. Once.
    void Start();

    // The next event; blocks until there is one. After Stopped, Stopped again.
    SessionEvent Next();
    // The next event if one is queued.
    std::optional<SessionEvent> TryNext();

    // A button: the message with that id into the controller's queue. False
    // once the controller's machine has ended.
    bool PostToController(int msgId);
    // AppBtnExit ahead of every message that waits in the queue.
    bool PostExitToController();

    // The password panel's Unlock button: asks the drive whether it is still
    // locked. Unlocked posts AppDriveUnlocked; a failed query is logged and
    // posts AppUiException; StillLocked posts nothing. Only while the
    // controller waits in its password state (it scans nothing then).
    enum class UnlockCheck { Unlocked, StillLocked, Failed };
    UnlockCheck CheckUnlock();
    // The selected drive's firmware revision for the wrong-level panel, asked
    // while the controller waits for the user; empty when the drive does not
    // answer (logged).
    std::string CurrentFirmwareRevision();

    // Waits for the controller's thread; the machine's exit code.
    int Join();

private:
    struct Shared;
    class Channel;

    UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile,
                  std::unique_ptr<ControllerWork> ownedWork, std::unique_ptr<StringLookup> ownedStrings,
                  ControllerWork* work, const StringLookup* strings);
    bool Post(int msgId, bool priority);

    std::filesystem::path m_programFolder;
    std::filesystem::path m_configFile;
    std::unique_ptr<ControllerWork> m_ownedWork;
    std::unique_ptr<StringLookup> m_ownedStrings;
    ControllerWork& m_work;
    const StringLookup& m_strings;
    std::shared_ptr<Shared> m_shared;
    uintptr_t m_window = 0;
    std::unique_ptr<CUpdateController> m_controller;
    std::thread m_thread;
    int m_exitCode = 0;
};
