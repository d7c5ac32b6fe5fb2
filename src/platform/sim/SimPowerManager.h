// The simulated machine's power: an inhibitor service that hands out locks
// (or is missing, as in a container) and a battery as the scenario declares
// it. Tests see how many locks are held and what they said.
#pragma once

#include "platform/PowerManager.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct SimPowerSpec {
    bool inhibitorService = true; // false: no logind
    bool upower = true;           // false: nobody to ask about the battery
    bool battery = false;         // the machine has one
    bool onBattery = false;       // and runs on it
    double percent = 100;
};

class SimPowerManager : public PowerManager {
public:
    void Configure(const SimPowerSpec& spec);

    [[nodiscard]] std::unique_ptr<PowerInhibit> Inhibit(const std::string& who, const std::string& why,
                                                        std::string& error) override;
    [[nodiscard]] BatteryStatus Battery(std::string& error) override;

    // Locks held now, and "who: why" of every lock handed out.
    int Held() const { return m_held->load(); }
    std::vector<std::string> Granted() const;

private:
    mutable std::mutex m_mutex;
    SimPowerSpec m_spec;
    std::vector<std::string> m_granted;
    // Shared with the locks, which may outlive this object.
    std::shared_ptr<std::atomic<int>> m_held = std::make_shared<std::atomic<int>>(0);
};

} // namespace platform
