// systemd, driven through systemctl run as a program of its own. Without
// systemd there are no services to find or stop.
#pragma once

#include "platform/ServiceManager.h"

#include <chrono>
#include <filesystem>

namespace platform {

class SystemdServiceManager : public ServiceManager {
public:
    struct Config {
        // An absolute path, so that PATH can never substitute another program.
        std::filesystem::path systemctl = "/usr/bin/systemctl";
        // Exists exactly while systemd manages the machine.
        std::filesystem::path runtimeFolder = "/run/systemd/system";
        // How long one systemctl call may take before it counts as failed.
        std::chrono::milliseconds commandTimeout{15000};
    };

    SystemdServiceManager() = default;
    explicit SystemdServiceManager(Config config) : m_config(std::move(config)) {}

    bool IsRunning() const override;
    // Whether systemctl can be started.
    [[nodiscard]] bool CanControl() const override;
    [[nodiscard]] bool ListServices(std::vector<std::string>& names) const override;
    [[nodiscard]] bool QueryState(const std::string& name, ServiceState& state) const override;
    [[nodiscard]] bool RequestStop(const std::string& name) const override;

    const Config& GetConfig() const { return m_config; }

private:
    [[nodiscard]] bool Run(std::vector<std::string> arguments, std::string& output) const;

    Config m_config;
};

} // namespace platform
