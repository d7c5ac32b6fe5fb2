// What a run that was killed can leave behind in the installation: partly
// downloaded or not yet verified files, the unpacked package, the package
// itself and the short-lived plain tables. The next run removes them before
// it fetches anything, so nothing unverified ever lingers to be picked up.
#pragma once

#include "tables/EnvironmentData.h"

// Removes every leftover below the reference and plug-in folders (symbolic
// links are removed, never followed). Logs one line per removal failure.
void RemoveDownloadLeftovers(const EnvironmentData& env);
