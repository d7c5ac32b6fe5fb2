// One run of the updater as every front end sees it: the controller on its
// own thread, wired to a window channel that turns its panel changes into
// events (with a copy of the display fields as the controller wrote them),
// the update module's progress as events, and the user's buttons posted back
// to the controller. The console, the window and the tests each hold one;
// none of them touches the controller directly.
#pragma once

#include "session/Session.h"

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

class UpdateSession final : public Session {
public:
    // The program's own controller work and texts.
    UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile);
    // With the work and texts given, which must outlive the session.
    UpdateSession(std::filesystem::path programFolder, std::filesystem::path configFile, ControllerWork& work,
                  const StringLookup& strings);
    // A machine still running is asked to stop, and its thread is waited for.
    ~UpdateSession() override;
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    void SetEventNotify(std::function<void()> notify) override;

    // Creates the controller, installs the window channel and the progress
    // sink, and starts the controller's thread. Once.
    void Start() override;

    SessionEvent Next() override;
    std::optional<SessionEvent> TryNext() override;
    bool PostToController(int msgId) override;
    bool PostExitToController() override;
    UnlockCheck CheckUnlock() override;
    std::string CurrentFirmwareRevision() override;

    // Waits for the controller's thread; the machine's exit code.
    int Join() override;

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
