// The system chores around an update: finding and stopping the companion
// services that could hold the drive, telling a 32-bit from a 64-bit system,
// and deleting or copying the folder trees of the plug-in package. Trouble
// goes to the log, one line per call, and the result is a boolean.
#pragma once

#include "platform/Clock.h"
#include "platform/ServiceManager.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

class CQvFwUpdSupport {
public:
    // How StopService waits for a service to go down.
    struct StopTiming {
        std::chrono::milliseconds pollInterval{1000};
        // The drive is left alone a little longer after its holder stopped.
        std::chrono::milliseconds settleAfterStop{2000};
        // A service that never finishes stopping must not hold the update
        // forever; after this long StopService gives up on it.
        std::chrono::milliseconds stopPendingLimit{30000};
    };

    // The companion services, in the order they are stopped (name prefixes).
    static constexpr std::array<const char*, 5> kCompanionServices = {
        "OrrisHostService", "OrrisMediaService", "OrrisPanelSvc", "OrrisPolicyService", "GoogleDesktopManager",
    };

    // The backend's service manager, and its clock for the waits; both must
    // outlive this object.
    CQvFwUpdSupport(const platform::ServiceManager& services, platform::Clock& clock)
        : m_services(services), m_clock(clock)
    {
    }
    CQvFwUpdSupport(const platform::ServiceManager& services, platform::Clock& clock, StopTiming timing)
        : m_services(services), m_clock(clock), m_timing(timing)
    {
    }

    // The first service whose name begins with `name` (case-sensitive), as
    // its full unit name. False when there is none, and without a log line
    // when the machine has no service manager.
    [[nodiscard]] bool FindServiceName(const std::string& name, std::string& found) const;
    // 1 when the service is stopped or there was nothing to stop, 0 when it
    // could not be stopped (or did not finish stopping in time).
    [[nodiscard]] int StopService(const std::string& name) const;
    void StopCompanionServices() const;

    // Whether the system (not this program) is a 32-bit one.
    [[nodiscard]] static bool IsOs32Bit();
    // The rule behind it, for a kernel machine name: 64-bit names carry "64"
    // ("x86_64", "aarch64", "ppc64le"), with s390x the one exception.
    [[nodiscard]] static bool IsMachine32Bit(std::string_view machine);

    // Deletes the entries of `folder` that match `pattern` ("*" and "?"
    // wildcards, case-sensitive like the file system), folders with all
    // their content; without a pattern everything and then the folder
    // itself. A folder that does not exist is nothing to delete. Symbolic
    // links are removed as links and never followed.
    [[nodiscard]] static bool DeleteFilesOrDirectories(const std::string& folder, const std::string& pattern = {});
    // Copies everything below `source` into `destination`, creating
    // sub-folders, merging into existing ones and replacing existing files.
    // A symbolic link is copied as a link, never the tree behind it.
    [[nodiscard]] static bool CopyDirectoryContents(const std::string& source, const std::string& destination);

    // Removes one trailing "\" or "/".
    static void RemoveTrailingSlash(std::string& text);
    static bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

    const StopTiming& Timing() const { return m_timing; }

private:
    void Sleep(std::chrono::milliseconds time) const;

    const platform::ServiceManager& m_services;
    platform::Clock& m_clock;
    StopTiming m_timing;
};
