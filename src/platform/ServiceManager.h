// The machine's service manager (systemd), driven through systemctl run as a
// program of its own: listing services, asking for their state, asking one
// to stop. Without systemd there are no services to find or stop.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

enum class ServiceState {
    NotInstalled,
    Stopped,  // inactive or failed
    Starting, // activating, including waiting for an automatic restart
    Running,  // active or reloading
    Stopping, // deactivating
};

class ServiceManager {
public:
    struct Config {
        // An absolute path, so that PATH can never substitute another program.
        std::filesystem::path systemctl = "/usr/bin/systemctl";
        // Exists exactly while systemd manages the machine.
        std::filesystem::path runtimeFolder = "/run/systemd/system";
        // How long one systemctl call may take before it counts as failed.
        std::chrono::milliseconds commandTimeout{15000};
    };

    ServiceManager() = default;
    explicit ServiceManager(Config config) : m_config(std::move(config)) {}

    // Whether systemd manages this machine.
    bool IsRunning() const;
    // Whether systemctl can be started; false with errno set when not.
    [[nodiscard]] bool CanControl() const;

    // The unit names ("name.service") of all system services, loaded or only
    // installed, in name order; templates are left out. False with errno set
    // when systemctl cannot be started, times out (ETIMEDOUT) or reports a
    // failure (EIO).
    [[nodiscard]] bool ListServices(std::vector<std::string>& names) const;
    // False with errno set as for ListServices, and EPROTO for an answer
    // this program does not understand.
    [[nodiscard]] bool QueryState(const std::string& name, ServiceState& state) const;
    // Queues a stop and returns at once; false when systemctl refuses it.
    [[nodiscard]] bool RequestStop(const std::string& name) const;

    const Config& GetConfig() const { return m_config; }

private:
    [[nodiscard]] bool Run(std::vector<std::string> arguments, std::string& output) const;

    Config m_config;
};

} // namespace platform
