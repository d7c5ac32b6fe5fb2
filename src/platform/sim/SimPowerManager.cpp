/*
 * Inhibit hands out lock objects that raise a shared counter while they live and logs who asked
 * and why. Battery reports the battery the last Configure described. Both work under one mutex and
 * fail with an error text when their service is switched off.
 */
#include "platform/sim/SimPowerManager.h"

namespace platform {

namespace {

class SimInhibit : public PowerInhibit {
public:
    // The counter is held through a shared pointer, so a lock destroyed after its manager still
    // decrements live memory.
    explicit SimInhibit(std::shared_ptr<std::atomic<int>> held) : m_held(std::move(held)) { ++*m_held; }
    ~SimInhibit() override { --*m_held; }

private:
    std::shared_ptr<std::atomic<int>> m_held;
};

} // namespace

void SimPowerManager::Configure(const SimPowerSpec& spec)
{
    std::lock_guard lock(m_mutex);
    m_spec = spec;
}

std::unique_ptr<PowerInhibit> SimPowerManager::Inhibit(const std::string& who, const std::string& why,
                                                       std::string& error)
{
    std::lock_guard lock(m_mutex);
    if (!m_spec.inhibitorService) {
        error = "no system bus: No such file or directory";
        return nullptr;
    }
    // Recorded only when a lock is granted; a refusal leaves Granted unchanged.
    m_granted.push_back(who + ": " + why);
    return std::make_unique<SimInhibit>(m_held);
}

BatteryStatus SimPowerManager::Battery(std::string& error)
{
    std::lock_guard lock(m_mutex);
    BatteryStatus status;
    if (!m_spec.upower) {
        // On this path status is returned as default-constructed, and known is never set.
        error = "upower cannot be asked: The name org.freedesktop.UPower was not provided by any .service files";
        return status;
    }
    status.known = true;
    status.present = m_spec.battery;
    // Without a battery the machine never runs on one and reports 0 percent, whatever onBattery
    // and percent say.
    status.onBattery = m_spec.battery && m_spec.onBattery;
    status.percent = m_spec.battery ? m_spec.percent : 0;
    return status;
}

std::vector<std::string> SimPowerManager::Granted() const
{
    std::lock_guard lock(m_mutex);
    return m_granted;
}

} // namespace platform
