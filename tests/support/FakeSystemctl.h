// A stand-in for systemctl: a real shell script in a temporary folder that
// keeps the state of each unit in files beside it, so tests run the service
// code against a real process. It answers list-units, list-unit-files, show
// and stop like systemctl does, and records every call.
#pragma once

#include "platform/linux/SystemdServiceManager.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

namespace testing_support {

class FakeSystemctl {
public:
    FakeSystemctl();

    // A manager that uses this script; systemd counts as running.
    platform::SystemdServiceManager::Config Config() const;

    // A loaded unit (listed by list-units) in an ActiveState such as
    // "active", "inactive", "activating", "deactivating" or "failed".
    void AddLoaded(const std::string& unit, const std::string& activeState);
    // A unit that is installed but not loaded (only list-unit-files).
    void AddInstalled(const std::string& unit);
    // A raw line for the list-units output, as systemctl may print it.
    void AddListUnitsLine(const std::string& line);
    // After a stop, the unit shows "deactivating" for this many queries
    // (a huge number: it never finishes).
    void SetStopSteps(const std::string& unit, long queries);
    void RefuseStop(const std::string& unit);
    // The exact text "show" prints for the unit.
    void SetShowAnswer(const std::string& unit, const std::string& answer);
    // The command ("list-units", "show", ...) exits with 1.
    void FailCommand(const std::string& command);
    // The command never answers.
    void HangCommand(const std::string& command);

    std::string ActiveState(const std::string& unit) const;
    // The arguments of every call so far, one string each.
    std::vector<std::string> Calls() const;

private:
    TempDir m_dir;
};

} // namespace testing_support
