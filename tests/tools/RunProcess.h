// Runs a program as a real child process with an argument vector (no shell)
// and collects its exit code and what it wrote to stderr.
#pragma once

#include <string>
#include <vector>

namespace tools_test {

struct ProcessResult {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string errorOutput;
};

ProcessResult RunProcess(const std::vector<std::string>& argv);

} // namespace tools_test
