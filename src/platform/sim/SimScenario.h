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

// The drives as an earlier run left them: a state file (written by
// SaveSimState) names devices and disks of the scenario with the settings
// that replace the scenario's own: a device's USB ids and serial, a disk's
// inquiry vendor, product and revision, unit serial, whether its bridge has
// firmware and whether a power cut is still to come. A state file that is
// not there leaves the scenario as it is; one that names what the scenario
// does not have is an error.
[[nodiscard]] std::unique_ptr<SimBackend> LoadSimScenario(const std::filesystem::path& file,
                                                          const std::filesystem::path& stateFile, std::string& error);
[[nodiscard]] std::unique_ptr<SimBackend> ParseSimScenario(std::string_view text, const std::string& sourceName,
                                                           std::string_view stateText, const std::string& stateSource,
                                                           std::string& error);
// Writes that state for every disk of the backend, replacing the file whole.
[[nodiscard]] bool SaveSimState(const SimBackend& backend, const std::filesystem::path& stateFile, std::string& error);

} // namespace platform
