// A stand-in for pkexec in the window's tests: installed setuid root, it
// takes what pkexec takes (the back end's absolute path, then its
// arguments, "--json" first), shows no dialog, and runs the back end as
// root with a cleaned environment, as pkexec does. Unlike pkexec it stays
// as the back end's parent: the user who started it may end it with
// SIGTERM, and it then kills the back end (the test's "back end dies
// mid-run"). Its exit status is the back end's (128 + signal when killed).
//
// The back end keeps the language variables, and gets its lock and data
// folders from QV_BACKEND_RUNTIME_DIR and QV_BACKEND_COMMON_APPDATA (the
// test's root-owned folders).
//
// "qv-stand-in-pkexec --probe" prints its effective user id: a test finds
// out whether setuid programs work where it runs.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_child = 0;

void KillBackEnd(int)
{
    if (g_child > 0)
        ::kill(g_child, SIGKILL);
}

void Keep(std::vector<std::string>& env, const char* name, const char* as = nullptr)
{
    if (const char* value = std::getenv(name))
        env.push_back(std::string(as != nullptr ? as : name) + "=" + value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) {
        std::printf("%u\n", static_cast<unsigned>(::geteuid()));
        return 0;
    }
    if (argc < 3 || argv[1][0] != '/' || std::strcmp(argv[2], "--json") != 0) {
        std::fprintf(stderr, "qv-stand-in-pkexec: usage: qv-stand-in-pkexec /BACKEND --json [ARGS]\n");
        return 127;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "qv-stand-in-pkexec: not setuid root here\n");
        return 127;
    }
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"})
        Keep(env, name);
    Keep(env, "QV_BACKEND_RUNTIME_DIR", "QV_RUNTIME_DIR");
    Keep(env, "QV_BACKEND_COMMON_APPDATA", "QV_COMMON_APPDATA");
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    struct sigaction action {};
    action.sa_handler = KillBackEnd;
    ::sigaction(SIGTERM, &action, nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return 127;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0)
            _exit(127);
        ::execve(argv[1], argv + 1, envp.data());
        _exit(127);
    }
    g_child = child;
    // Only the back end holds the pipes: their ends come when it ends.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
