/*
 * Controls systemd services by running systemctl through RunProgram and parsing its text output.
 * ListServices merges the unit names from list-units and list-unit-files into one sorted list
 * without duplicates. QueryState maps the LoadState and ActiveState that show prints to a
 * ServiceState, and RequestStop queues a stop without waiting for it. A systemctl run that does
 * not succeed gives false with errno EIO.
 */
#include "platform/linux/SystemdServiceManager.h"

#include "platform/Process.h"

#include <cerrno>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kSuffix = ".service";

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Both listings put the unit name in the first column; list-units may put a
// status mark before it, so the first word that names a service is taken.
void CollectUnitNames(const std::string& listing, std::set<std::string>& names)
{
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            // Words before the first one ending in ".service" are skipped, and the rest of the
            // line is ignored. On "● foo.service loaded failed", the mark is passed over and
            // "foo.service" is taken.
            if (EndsWith(word, kSuffix)) {
                // A template ("name@.service") is no service that could run.
                if (!EndsWith(word, "@" + std::string(kSuffix)))
                    names.insert(word);
                break;
            }
        }
    }
}

} // namespace

bool SystemdServiceManager::IsRunning() const
{
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the runtime folder does not count as
    // systemd running.
    return ::lstat(m_config.runtimeFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SystemdServiceManager::CanControl() const
{
    // Only checks that systemctl can be executed, not that the caller may change services.
    return ::access(m_config.systemctl.c_str(), X_OK) == 0;
}

bool SystemdServiceManager::Run(std::vector<std::string> arguments, std::string& output) const
{
    // The systemctl path becomes the first argument, the program to run.
    arguments.insert(arguments.begin(), m_config.systemctl.string());
    RunResult result;
    ProcessOptions options;
    // Only standard output is parsed, and error text is thrown away.
    options.discardErrors = true;
    if (!RunProgram(arguments, m_config.commandTimeout, result, options))
        return false;
    if (!result.status.Succeeded()) {
        errno = EIO;
        return false;
    }
    output = std::move(result.output);
    return true;
}

bool SystemdServiceManager::ListServices(std::vector<std::string>& names) const
{
    std::string loaded, installed;
    if (!Run({"list-units", "--type=service", "--all", "--plain", "--full", "--no-legend", "--no-pager"}, loaded))
        return false;
    if (!Run({"list-unit-files", "--type=service", "--full", "--no-legend", "--no-pager"}, installed))
        return false;
    std::set<std::string> all;
    CollectUnitNames(loaded, all);
    CollectUnitNames(installed, all);
    // The set is already sorted and holds no duplicates, so names comes out in order.
    names.assign(all.begin(), all.end());
    return true;
}

bool SystemdServiceManager::QueryState(const std::string& name, ServiceState& state) const
{
    std::string answer;
    // The "--" keeps a name that begins with "-" from being read as an option.
    if (!Run({"show", "--property=LoadState,ActiveState", "--no-pager", "--", name}, answer))
        return false;
    std::string loadState, activeState;
    std::istringstream lines(answer);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind at position 0 is a prefix test, and 10 and 12 are the lengths of "LoadState=" and
        // "ActiveState=".
        if (line.rfind("LoadState=", 0) == 0)
            loadState = line.substr(10);
        else if (line.rfind("ActiveState=", 0) == 0)
            activeState = line.substr(12);
    }
    // A unit whose file was removed while it runs is still running.
    if (activeState == "active" || activeState == "reloading")
        state = ServiceState::Running;
    else if (activeState == "activating")
        state = ServiceState::Starting;
    else if (activeState == "deactivating")
        state = ServiceState::Stopping;
    else if (loadState == "not-found")
        state = ServiceState::NotInstalled;
    else if (activeState == "inactive" || activeState == "failed")
        state = ServiceState::Stopped;
    else {
        // Any other combination is unknown, for example a missing ActiveState on a loaded unit,
        // and it gives EPROTO.
        errno = EPROTO;
        return false;
    }
    return true;
}

bool SystemdServiceManager::RequestStop(const std::string& name) const
{
    std::string ignored;
    // With --no-block, systemctl returns once the stop is queued, so success does not mean the
    // service has stopped.
    return Run({"stop", "--no-block", "--no-ask-password", "--", name}, ignored);
}

} // namespace platform
