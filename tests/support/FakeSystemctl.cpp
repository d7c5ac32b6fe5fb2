/*
 * Builds an executable shell script in a temporary folder that imitates systemctl, with the state
 * of each unit kept in files beside it. The constructor writes the script and its subfolders, and
 * the setters drop the files that the script reads on every call. ActiveState and Calls read back
 * what the script has written. Each run of the script appends its arguments to "calls" and checks
 * the hang- and fail- marker files before it handles the command. Config points a
 * SystemdServiceManager at the script.
 */
#include "support/FakeSystemctl.h"

#include <filesystem>
#include <sstream>

namespace testing_support {

namespace {

// The loop leaves the last argument in unit. A hang marker runs sleep 60, far beyond the 5000 ms
// timeout from Config. For show, a file in show/ overrides everything, and a unit with no units/
// file is not-found. While a unit is deactivating, each show query counts its steps file down. For
// example, with steps 2 the first two shows print deactivating (2→1, 1→0) and the third writes and
// prints inactive. Unknown commands exit 1.
constexpr const char* kScript = R"(#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/calls"
cmd=$1
for a in "$@"; do unit=$a; done
[ -e "$here/hang-$cmd" ] && exec sleep 60
[ -e "$here/fail-$cmd" ] && exit 1
case "$cmd" in
list-units)
    [ -f "$here/list-units" ] && cat "$here/list-units"
    exit 0 ;;
list-unit-files)
    [ -f "$here/list-unit-files" ] && cat "$here/list-unit-files"
    exit 0 ;;
show)
    if [ -f "$here/show/$unit" ]; then cat "$here/show/$unit"; exit 0; fi
    if [ ! -f "$here/units/$unit" ]; then
        printf 'LoadState=not-found\nActiveState=inactive\n'; exit 0
    fi
    state=$(cat "$here/units/$unit")
    if [ "$state" = deactivating ] && [ -f "$here/steps/$unit" ]; then
        n=$(cat "$here/steps/$unit")
        if [ "$n" -le 0 ]; then
            state=inactive; echo inactive > "$here/units/$unit"
        else
            echo $((n - 1)) > "$here/steps/$unit"
        fi
    fi
    printf 'Id=%s\nLoadState=loaded\nActiveState=%s\nSubState=x\n' "$unit" "$state"
    exit 0 ;;
stop)
    [ -e "$here/refuse/$unit" ] && exit 1
    if [ -f "$here/steps/$unit" ]; then
        echo deactivating > "$here/units/$unit"
    else
        echo inactive > "$here/units/$unit"
    fi
    exit 0 ;;
esac
exit 1
)";

// Appends by rewriting the whole file with its old contents plus the line and a newline.
void Append(const std::filesystem::path& file, const std::string& line)
{
    WriteFile(file, ReadFile(file) + line + "\n");
}

} // namespace

// The owner and group need exec permission so the service code can run the script. The subfolders
// are created up front because the setters write into them and the script tests files inside them.
FakeSystemctl::FakeSystemctl()
{
    WriteFile(m_dir / "systemctl", kScript);
    std::filesystem::permissions(m_dir / "systemctl", std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::group_exec);
    for (const char* sub : {"run", "units", "steps", "refuse", "show"})
        std::filesystem::create_directories(m_dir / sub);
}

// The 5000 ms timeout is shorter than the 60 s sleep of a hung command, so a test using
// HangCommand ends on the timeout.
platform::SystemdServiceManager::Config FakeSystemctl::Config() const
{
    platform::SystemdServiceManager::Config config;
    config.systemctl = m_dir / "systemctl";
    config.runtimeFolder = m_dir / "run";
    config.commandTimeout = std::chrono::milliseconds(5000);
    return config;
}

// The line gets two leading spaces, then the unit, load state, active state, a sub-state "x" and a
// description. The units/ file is what show and stop read and change.
void FakeSystemctl::AddLoaded(const std::string& unit, const std::string& activeState)
{
    AddListUnitsLine("  " + unit + " loaded " + activeState + " x Test unit " + unit);
    WriteFile(m_dir / "units" / unit, activeState + "\n");
}

// The unit is written as inactive, so show reports it as loaded and inactive rather than
// not-found.
void FakeSystemctl::AddInstalled(const std::string& unit)
{
    Append(m_dir / "list-unit-files", unit + " disabled enabled");
    WriteFile(m_dir / "units" / unit, "inactive\n");
}

void FakeSystemctl::AddListUnitsLine(const std::string& line)
{
    Append(m_dir / "list-units", line);
}

// This only has an effect once stop has set the unit to deactivating, and the count is read again
// on each show.
void FakeSystemctl::SetStopSteps(const std::string& unit, long queries)
{
    WriteFile(m_dir / "steps" / unit, std::to_string(queries) + "\n");
}

// The script tests only that this empty marker exists.
void FakeSystemctl::RefuseStop(const std::string& unit)
{
    WriteFile(m_dir / "refuse" / unit, "");
}

void FakeSystemctl::SetShowAnswer(const std::string& unit, const std::string& answer)
{
    WriteFile(m_dir / "show" / unit, answer);
}

// The marker is checked before the command is dispatched, so it applies to any command name.
void FakeSystemctl::FailCommand(const std::string& command)
{
    WriteFile(m_dir / ("fail-" + command), "");
}

void FakeSystemctl::HangCommand(const std::string& command)
{
    WriteFile(m_dir / ("hang-" + command), "");
}

// Strips the newline that echo and the setters leave, so the result compares directly with
// "inactive".
std::string FakeSystemctl::ActiveState(const std::string& unit) const
{
    std::string state = ReadFile(m_dir / "units" / unit);
    while (!state.empty() && state.back() == '\n')
        state.pop_back();
    return state;
}

// One line per call: "$*" joins the arguments with spaces, so an argument containing spaces cannot
// be told apart from two arguments.
std::vector<std::string> FakeSystemctl::Calls() const
{
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(m_dir / "calls"));
    std::string line;
    while (std::getline(in, line))
        calls.push_back(line);
    return calls;
}

} // namespace testing_support
