/*
 * Holds the declared services by name and models stopping lazily. RequestStop stamps the request
 * time, and QueryState turns Stopping into Stopped once the spec's stop time has passed on the
 * clock.
 */
#include "platform/sim/SimServiceManager.h"

#include <cerrno>

namespace platform {

bool SimServiceManager::AddService(const SimServiceSpec& spec)
{
    std::lock_guard lock(m_mutex);
    // A second spec with a name already present is dropped, and the first is kept.
    return m_services.emplace(spec.name, Service{spec, std::nullopt}).second;
}

bool SimServiceManager::ListServices(std::vector<std::string>& names) const
{
    std::lock_guard lock(m_mutex);
    names.clear();
    for (const auto& [name, service] : m_services)
        names.push_back(name);
    return true;
}

bool SimServiceManager::QueryState(const std::string& name, ServiceState& state) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_services.find(name);
    // An undeclared name is a valid answer, NotInstalled, not a failure.
    if (it == m_services.end()) {
        state = ServiceState::NotInstalled;
        return true;
    }
    Service& service = it->second;
    // Example: with a stopTime of 500 ms asked at t=1000 ms, the service reads Stopping at t=1400
    // and Stopped from t=1500. With no stopTime it stays Stopping.
    if (service.stopAskedAt && service.spec.stopTime &&
        m_clock.Now() - *service.stopAskedAt >= *service.spec.stopTime) {
        service.spec.state = ServiceState::Stopped;
        service.stopAskedAt.reset();
    }
    state = service.spec.state;
    return true;
}

bool SimServiceManager::RequestStop(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    // The name is logged before the lookup, so stops of unknown or refusing services appear in
    // StopsRequested too.
    m_stops.push_back(name);
    const auto it = m_services.find(name);
    if (it == m_services.end()) {
        errno = EIO;
        return false;
    }
    Service& service = it->second;
    if (service.spec.refuseStop) {
        errno = EIO;
        return false;
    }
    // Only Running or Starting move to Stopping. A repeat request on a service already Stopping
    // keeps its first request time.
    if (service.spec.state == ServiceState::Running || service.spec.state == ServiceState::Starting) {
        service.spec.state = ServiceState::Stopping;
        service.stopAskedAt = m_clock.Now();
    }
    return true;
}

std::vector<std::string> SimServiceManager::StopsRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stops;
}

} // namespace platform
