// Where the program finds itself and keeps its machine-wide data.
#pragma once

#include "platform/RootTrust.h"

#include <filesystem>
#include <string>

namespace platform {

// The machine-wide data folder: /var/lib for root, otherwise $XDG_DATA_HOME
// (default ~/.local/share). $QV_COMMON_APPDATA overrides both, for tests and
// for packagers; root takes it only when nobody else could change that folder
// chain (sudo keeps the caller's environment, and the log and the record go
// there). Created when missing; empty when it cannot be had.
std::filesystem::path CommonAppDataFolder(bool asRoot = RunningAsRoot());

// The $QV_COMMON_APPDATA that CommonAppDataFolder leaves aside for root;
// empty when it is taken or not set.
std::string IgnoredDataFolderOverride(bool asRoot = RunningAsRoot());

// The running executable (from /proc/self/exe); empty when it cannot be had.
std::filesystem::path ExecutablePath();
// The folder of the running executable.
std::filesystem::path ModuleDirectory();

// A relative folder or file name from the configuration, where "\" has
// always separated folders: "A\B\c.log" becomes A/B/c.log.
std::filesystem::path ConfiguredRelativePath(const std::string& configured);

// The folders of one copy of the program, in one of two layouts:
// - beside the program (a build tree, the demo, a copied folder): the
//   configuration, keys, downloads, record, texts and unpacking tool all in
//   the "Ref" folder beside the executable; the log below
//   CommonAppDataFolder() where the configuration says;
// - installed (the package): the executable in <prefix>/bin or
//   <prefix>/libexec/qv-fwupdater; configuration and keys in
//   /etc/qv-fwupdater, texts and pages in /usr/share/qv-fwupdater/Locale,
//   downloads and the record in /var/lib/qv-fwupdater, the unpacking tool
//   in /usr/libexec/qv-fwupdater and, run as root, the log in
//   /var/log/qv-fwupdater (for the /usr prefix; each folder is found
//   relative to the prefix, so a copy unpacked into another root finds that
//   root's folders).
// A "Ref" folder beside the executable wins. Otherwise a program in an
// installation's bin or libexec folder, with the installation's share
// folder present, has the installed layout; anything else is beside the
// program (and misses its files as it always did).
struct ProgramLayout {
    bool installed = false;
    std::filesystem::path programFolder;
    // The configuration file and the trusted keys' folder.
    std::filesystem::path configFolder;
    // Downloaded tables, update modules and images, the record of drives
    // being flashed, the simulated drives' state.
    std::filesystem::path dataFolder;
    // The translation file and each culture's help and licence pages.
    std::filesystem::path localeFolder;
    // Relative names of helper programs (the unpacking tool) are below it.
    std::filesystem::path toolsFolder;
    // The user's programs (the updater whose version is shown): the program
    // folder beside the program, <prefix>/bin installed (also for the back
    // end in libexec).
    std::filesystem::path binFolder;
    // The log's folder when the layout fixes it (installed, run as root);
    // empty when the configuration names it below CommonAppDataFolder().
    std::filesystem::path logFolder;

    [[nodiscard]] std::filesystem::path ConfigFile() const { return configFolder / "UpdaterConfig.ini"; }
};

ProgramLayout LayoutOf(const std::filesystem::path& programFolder);

// The back end an installed window starts through pkexec: the console
// program answering in JSON lines, at the path the polkit action names
// (/usr/libexec/qv-fwupdater/qv-fwupdater-backend for the /usr prefix).
// Start it as "pkexec <path> --json ...": the action (admin password kept
// for a few minutes) applies only when "--json" is the first argument.
std::filesystem::path InstalledBackendPath();

// The polkit action that authorises that start ("org.qvfwupdater.backend").
const char* BackendPolkitActionId();

} // namespace platform
