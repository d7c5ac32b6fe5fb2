/*
 * Starts argv[0] as a child with posix_spawn, with stdout sent to /dev/null and stderr written to
 * a file in a temporary folder. It waits for the child to end and returns its exit code and stderr
 * text.
 */
#include "RunProcess.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace tools_test {

ProcessResult RunProcess(const std::vector<std::string>& argv)
{
    testing_support::TempDir dir;
    const std::string errFile = (dir / "stderr").string();

    // posix_spawn needs a null-terminated array of char pointers; they point into argv's strings,
    // which outlive the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Stderr goes to a file rather than a pipe, so a child that writes a lot cannot block while
    // the parent sits in waitpid.
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so args[0] must be a path; PATH is not searched.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);

    int status = 0;
    // A signal interrupting waitpid is retried; any other error is fatal.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    ProcessResult result;
    // A child ended by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read before returning, because dir deletes the file when it goes out of scope.
    result.errorOutput = testing_support::ReadFile(errFile);
    return result;
}

} // namespace tools_test
