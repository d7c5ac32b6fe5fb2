// Runs a piece of work in a forked child that is stopped at every system
// call, so a test can look at the files between any two calls the work makes
// and can cut the work short at a chosen byte of what it writes into one
// folder: killed right there, as by a crash or power cut, or with the write
// failing, as on a full disk. x86-64 Linux only (ptrace on the registers).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

namespace drives_test {

enum class Fault {
    None,
    KillAtByte,      // SIGKILL once exactly atByte bytes reached the folder
    FailWriteAtByte, // writes past atByte fail with ENOSPC
    FailRename,      // every rename fails with EIO
};

struct TraceOptions {
    std::filesystem::path folder; // writes into files of this folder count
    Fault fault = Fault::None;
    size_t atByte = 0;
};

struct TraceResult {
    bool exited = false; // the work ended by itself and exitCode is its result
    int exitCode = -1;
    bool killed = false;
    bool faultInjected = false;
    size_t bytesWritten = 0; // into files of the folder
    unsigned syscallStops = 0;
    // A vectored or in-kernel copy into the folder, whose bytes the cut
    // cannot follow.
    bool unsupportedWrite = false;
};

bool TracingSupported();

// `work` runs in the child and its result becomes the exit code; `observe`
// runs in the parent at every system-call entry and exit of the child and
// once more at the end.
TraceResult RunTraced(const std::function<int()>& work, const TraceOptions& options,
                      const std::function<void()>& observe);

} // namespace drives_test
