// qv-fwupdater --json: the session over a pipe. Events go to standard output
// as JSON lines, commands come from standard input (docs/json-protocol.md).
// The window's remote session speaks to it through pkexec; scripts and fleet
// tools use it directly, with --yes taking every panel's default road.
#pragma once

#include "session/UpdaterApp.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Session;
struct SessionEvent;
namespace platform {
class StopSignal;
}

class JsonFrontEnd final : public UpdaterApp::FrontEnd {
public:
    explicit JsonFrontEnd(bool yes);

    int RunMainWindow(const std::filesystem::path& programFolder, const std::filesystem::path& configFile) override;
    // An error event ("fatal") on standard output, and the text on standard
    // error for whoever watches there.
    void ShowErrorBox(const std::string& text) override;

private:
    void Write(const std::string& line);
    void ShowPanel(Session& session, const SessionEvent& event);
    // The reader thread: commands until the input ends or stop is raised.
    void ReadCommands(Session& session, const platform::StopSignal& stop);
    void HandleCommand(Session& session, const std::string& line);
    void InputEnded(Session& session);

    const bool m_yes;
    // Guards standard output and everything below.
    std::mutex m_lock;
    // The buttons the panel on show offers; empty while the controller works.
    std::vector<int> m_offered;
    bool m_inputEnded = false;
    bool m_stopped = false;
};
