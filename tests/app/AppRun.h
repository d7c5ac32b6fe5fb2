// Runs the console front end as a real process: its arguments, what it reads
// on standard input, its data folder (log) below a test's folder; gives back
// its exit status and everything it printed.
#pragma once

#include "support/TempDir.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace app_tests {

struct RunResult {
    int status = -1;
    std::string output;
};

inline std::string Quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// `program` defaults to the freshly built front end; `dataFolder` is where
// the program keeps its log (the machine-wide data folder); `environment`
// holds further "NAME=value " settings for the program. The program speaks
// English unless `environment` names another language.
inline constexpr const char* kEnglish = "LANGUAGE= LC_ALL= LC_MESSAGES= LANG=C ";

inline RunResult RunApp(const testing_support::TempDir& dir, const std::string& args, const std::string& input,
                        const std::filesystem::path& program = QV_FWUPDATER,
                        const std::filesystem::path& dataFolder = {}, const std::string& environment = {})
{
    const std::filesystem::path in = dir / "input.txt";
    const std::filesystem::path out = dir / "output.txt";
    testing_support::WriteFile(in, input);
    // Each test has its own single-instance lock: tests run side by side.
    const std::string command = "QV_RUNTIME_DIR=" + Quoted(dir.Path()) +
                                " QV_COMMON_APPDATA=" + Quoted(dataFolder.empty() ? dir.Path() : dataFolder) + " " +
                                kEnglish + environment + Quoted(program) + " " + args + " < " + Quoted(in) + " > " +
                                Quoted(out) + " 2>&1";
    RunResult result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.output = testing_support::ReadFile(out);
    return result;
}

} // namespace app_tests
