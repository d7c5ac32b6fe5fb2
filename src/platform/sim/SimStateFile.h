// The state file of the simulated drives (SimStateFile in the
// configuration): what a run left them as, read with the scenario they
// belong to and written when the backend goes. Its lines are scenario lines
// restricted to what the drives keep between runs.
#pragma once

#include "platform/sim/SimScenarioWords.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::scenario_text {

// What a state file may replace on each kind of line.
const std::map<std::string, std::set<std::string>>& StateKeys();

// "<keyword> <name>" of each line of a state file, with its words.
using StateLines = std::map<std::string, std::vector<std::string>>;

// ParseError (with "<source>:<line>:") for a line a state file cannot hold.
StateLines ParseStateLines(std::string_view text, const std::string& source);

} // namespace platform::scenario_text
