/*
 * Linux ignores both paths, and an empty scenario path gives a bare simulation that also ignores
 * the state file. A loaded simulation is told to keep its state only when loading succeeded and a
 * state file was given.
 */
#include "platform/PlatformBackend.h"

#include "platform/linux/LinuxBackend.h"
#include "platform/sim/SimScenario.h"

namespace platform {

std::unique_ptr<PlatformBackend> CreatePlatformBackend(DeviceBackend kind, const std::filesystem::path& scenarioFile,
                                                       std::string& error, const std::filesystem::path& stateFile)
{
    error.clear();
    if (kind == DeviceBackend::Linux)
        return std::make_unique<LinuxBackend>();
    if (scenarioFile.empty())
        return std::make_unique<SimBackend>();
    std::unique_ptr<SimBackend> backend = LoadSimScenario(scenarioFile, stateFile, error);
    if (backend && !stateFile.empty())
        backend->KeepStateIn(stateFile);
    return backend;
}

} // namespace platform
