#include "platform/sim/SimBackend.h"

#include "platform/sim/SimScenario.h"

namespace platform {

SimBackend::~SimBackend()
{
    // Nobody is left to tell; the next run then starts from the scenario.
    std::string ignored;
    if (!m_stateFile.empty())
        (void)SaveSimState(*this, m_stateFile, ignored);
}

} // namespace platform
