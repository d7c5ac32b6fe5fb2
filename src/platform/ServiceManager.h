// The machine's service manager as the companion-service chores see it:
// listing services, asking for their state, asking one to stop. The Linux
// backend asks systemd; the simulated one has the services its scenario
// declares.
#pragma once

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
    virtual ~ServiceManager() = default;

    // Whether a service manager runs on this machine at all.
    virtual bool IsRunning() const = 0;
    // Whether it can be asked; false with errno set when not.
    [[nodiscard]] virtual bool CanControl() const = 0;

    // The unit names ("name.service") of all services, loaded or only
    // installed, in name order; templates are left out. False with errno
    // set when the manager cannot be asked, does not answer in time
    // (ETIMEDOUT) or reports a failure (EIO).
    [[nodiscard]] virtual bool ListServices(std::vector<std::string>& names) const = 0;
    // False with errno set as for ListServices, and EPROTO for an answer
    // this program does not understand.
    [[nodiscard]] virtual bool QueryState(const std::string& name, ServiceState& state) const = 0;
    // Queues a stop and returns at once; false when the manager refuses it.
    [[nodiscard]] virtual bool RequestStop(const std::string& name) const = 0;
};

} // namespace platform
