#include "platform/PlatformBackend.h"

#include "platform/linux/LinuxBackend.h"
#include "platform/sim/SimScenario.h"

namespace platform {

std::unique_ptr<PlatformBackend> CreatePlatformBackend(DeviceBackend kind, const std::filesystem::path& scenarioFile,
                                                       std::string& error)
{
    error.clear();
    if (kind == DeviceBackend::Linux)
        return std::make_unique<LinuxBackend>();
    if (scenarioFile.empty())
        return std::make_unique<SimBackend>();
    return LoadSimScenario(scenarioFile, error);
}

} // namespace platform
