/*
 * Forks a child that makes itself a tracee and stops, then resumes it one system call at a time
 * and reads its registers at each entry and exit stop. At entry, writes into the folder may be
 * shortened or skipped for a byte fault, writes whose bytes cannot be followed are flagged, and
 * renames may be skipped. At exit, a skipped call gets its injected error and a counted write adds
 * what it really wrote. The observer runs in the parent after every stop and once more at the end.
 */
#include "TracedChild.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace drives_test {

#if defined(__x86_64__)

namespace {

// Retries when a signal interrupts waitpid, so a stop or exit is not lost to EINTR; any other
// error throws.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    return status;
}

// readlink gives no terminating NUL, so its returned length builds the string; a failed or empty
// read gives false, and a target is in the folder only if it starts with the prefix.
bool InFolder(pid_t pid, unsigned long long fd, const std::string& folderPrefix)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 && std::string(target, static_cast<size_t>(n)).rfind(folderPrefix, 0) == 0;
}

} // namespace

bool TracingSupported()
{
    return true;
}

TraceResult RunTraced(const std::function<int()>& work, const TraceOptions& options,
                      const std::function<void()>& observe)
{
    // The trailing slash keeps a sibling such as folder2 from passing as a file of folder;
    // canonical throws for a missing folder before anything is forked.
    const std::string prefix = std::filesystem::canonical(options.folder).string() + "/";
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(127);
        ::raise(SIGSTOP);
        int rc = 126;
        try {
            rc = work();
        } catch (...) {
            rc = 125;
        }
        // No exit handlers: the parent's test framework and leak checker
        // must not run a second time in the child.
        ::_exit(rc);
    }

    TraceResult result;
    int status = WaitFor(pid);
    // The first stop must be the child's own SIGSTOP. TRACESYSGOOD marks system-call stops with
    // 0x80 in the signal number, telling them from a real SIGTRAP, and EXITKILL kills the child if
    // the parent dies.
    if (!WIFSTOPPED(status))
        throw std::runtime_error("the traced child did not stop");
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);

    bool inSyscall = false;
    bool countedWrite = false; // the current call writes into the folder
    bool skipped = false;      // the current call was suppressed; set its result on exit
    long long skippedResult = 0;
    bool killAfterCall = false;
    int deliver = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
        deliver = 0;
        status = WaitFor(pid);
        if (WIFEXITED(status)) {
            result.exited = true;
            result.exitCode = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status))
            break;
        if (!WIFSTOPPED(status))
            continue;
        // Any other stop is a signal meant for the child; it is kept and passed on at the next
        // resume, not swallowed.
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        ++result.syscallStops;
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);

        if (!inSyscall) {
            inSyscall = true;
            countedWrite = false;
            // At entry orig_rax holds the call number and rdi, rsi, rdx the first three arguments,
            // so for write and pwrite64 rdi is the descriptor and rdx the byte count.
            const auto nr = static_cast<long>(regs.orig_rax);
            const bool byteFault = options.fault == Fault::KillAtByte || options.fault == Fault::FailWriteAtByte;
            if ((nr == SYS_write || nr == SYS_pwrite64) && InFolder(pid, regs.rdi, prefix)) {
                countedWrite = true;
                const size_t count = regs.rdx;
                // Example: atByte 100, 80 already written, a write of 50; 80 + 50 > 100 gives room
                // 20, so the count becomes 20. Once a fault is in, every later write takes this
                // branch, and the min keeps room from wrapping below zero.
                if (byteFault && (result.faultInjected || result.bytesWritten + count > options.atByte)) {
                    const size_t room = options.atByte - std::min(options.atByte, result.bytesWritten);
                    if (options.fault == Fault::KillAtByte) {
                        regs.rdx = room;
                        killAfterCall = true;
                        result.faultInjected = true;
                    } else if (room > 0) {
                        regs.rdx = room; // a short write up to the cut
                    } else {
                        // An invalid call number makes the kernel skip the call; its return value
                        // is set at the exit stop.
                        regs.orig_rax = static_cast<unsigned long long>(-1); // the call is not made
                        skipped = true;
                        skippedResult = -ENOSPC;
                        result.faultInjected = true;
                    }
                    ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                }
            } else if ((nr == SYS_writev || nr == SYS_pwritev || nr == SYS_pwritev2 || nr == SYS_sendfile) &&
                       InFolder(pid, regs.rdi, prefix)) {
                result.unsupportedWrite = true;
            } else if (nr == SYS_copy_file_range && InFolder(pid, regs.rdx, prefix)) {
                result.unsupportedWrite = true;
            } else if ((nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2) &&
                       options.fault == Fault::FailRename) {
                regs.orig_rax = static_cast<unsigned long long>(-1);
                ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                skipped = true;
                skippedResult = -EIO;
                result.faultInjected = true;
            }
        } else {
            inSyscall = false;
            if (skipped) {
                // Overwriting rax at exit replaces what the skipped call returned with the chosen
                // negative errno, which the C library hands to the work as -1 with errno set.
                regs.rax = static_cast<unsigned long long>(skippedResult);
                ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
                skipped = false;
            } else if (countedWrite && static_cast<long long>(regs.rax) > 0) {
                result.bytesWritten += regs.rax;
            }
            if (killAfterCall) {
                // The observer sees the files after the cut write and before the kill; waiting
                // then reaps the child.
                observe();
                ::kill(pid, SIGKILL);
                WaitFor(pid);
                result.killed = true;
                break;
            }
        }
        observe();
    }
    observe();
    return result;
}

#else

bool TracingSupported()
{
    return false;
}

TraceResult RunTraced(const std::function<int()>&, const TraceOptions&, const std::function<void()>&)
{
    throw std::runtime_error("system-call tracing is only built for x86-64");
}

#endif

} // namespace drives_test
