// What a front end holds of one run of the updater: the controller's panel
// changes and the module's progress as events, the user's buttons going
// back, and the two questions the panels ask the drive. The window and the
// JSON front end speak to this alone; UpdateSession runs the controller in
// this process, RemoteSession talks to a back end that runs it as root.
#pragma once

#include "controller/MainDlgFields.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// The fields as every front end may show them: names, versions and URLs
// come from drives, tables and servers (and, for a remote session, over a
// pipe), and none of their characters may steer a terminal, a JSON reader
// or a window.
[[nodiscard]] MainDlgFields FieldsForDisplay(MainDlgFields fields);

class Session {
public:
    virtual ~Session() = default;

    // Called on whichever thread queued an event, while the session's lock is
    // held: it must only wake the front end (never call back into the
    // session). Set before Start.
    virtual void SetEventNotify(std::function<void()> notify) = 0;

    // Starts the run (the controller's thread, or the back end). Once.
    virtual void Start() = 0;

    // The next event; blocks until there is one. After Stopped, Stopped again.
    virtual SessionEvent Next() = 0;
    // The next event if one is queued.
    virtual std::optional<SessionEvent> TryNext() = 0;

    // A button: the message with that id into the controller's queue. False
    // once the controller's machine has ended.
    virtual bool PostToController(int msgId) = 0;
    // AppBtnExit ahead of every message that waits in the queue.
    virtual bool PostExitToController() = 0;

    // The password panel's Unlock button: asks the drive whether it is still
    // locked. Unlocked posts AppDriveUnlocked; a failed query is logged and
    // posts AppUiException; StillLocked posts nothing. Only while the
    // controller waits in its password state (it scans nothing then).
    enum class UnlockCheck { Unlocked, StillLocked, Failed };
    virtual UnlockCheck CheckUnlock() = 0;
    // The selected drive's firmware revision for the wrong-level panel, asked
    // while the controller waits for the user; empty when the drive does not
    // answer (logged).
    virtual std::string CurrentFirmwareRevision() = 0;

    // Waits for the run to end; the machine's exit code.
    virtual int Join() = 0;
};
