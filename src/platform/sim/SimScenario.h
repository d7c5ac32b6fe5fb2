// Scenario files: a few lines of text that describe a simulated system (its
// hubs, USB devices, disks, volumes, faults and when devices come and go),
// so tests, the demo and a person can pick one. The format is described in
// tests/data/scenarios/README.md.
#pragma once

#include "platform/sim/SimBackend.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Null, with "<source>:<line>: <reason>" in `error`, when the text is not a
// valid scenario.
[[nodiscard]] std::unique_ptr<SimBackend> ParseSimScenario(std::string_view text, const std::string& sourceName,
                                                           std::string& error);
[[nodiscard]] std::unique_ptr<SimBackend> LoadSimScenario(const std::filesystem::path& file, std::string& error);

} // namespace platform
