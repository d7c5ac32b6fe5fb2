// The simulated machine's services, as its scenario declares them: a
// service runs or not, and once asked to stop it takes its stopping time on
// the simulated clock (or never stops, or refuses). No program is started;
// the stops asked for are remembered, so tests and the demo can show them.
#pragma once

#include "platform/Clock.h"
#include "platform/ServiceManager.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SimServiceSpec {
    std::string name; // the unit name, "name.service"
    ServiceState state = ServiceState::Running;
    // How long it takes to stop once asked; none: it never finishes.
    std::optional<std::chrono::milliseconds> stopTime = std::chrono::milliseconds(0);
    bool refuseStop = false;
};

class SimServiceManager : public ServiceManager {
public:
    explicit SimServiceManager(const Clock& clock) : m_clock(clock) {}

    // False when a service of that name was declared before.
    [[nodiscard]] bool AddService(const SimServiceSpec& spec);

    bool IsRunning() const override { return true; }
    [[nodiscard]] bool CanControl() const override { return true; }
    [[nodiscard]] bool ListServices(std::vector<std::string>& names) const override;
    [[nodiscard]] bool QueryState(const std::string& name, ServiceState& state) const override;
    [[nodiscard]] bool RequestStop(const std::string& name) const override;

    // The services asked to stop, in order.
    std::vector<std::string> StopsRequested() const;

private:
    struct Service {
        SimServiceSpec spec;
        std::optional<Clock::TimePoint> stopAskedAt;
    };

    const Clock& m_clock;
    mutable std::mutex m_mutex;
    mutable std::map<std::string, Service> m_services;
    mutable std::vector<std::string> m_stops;
};

} // namespace platform
