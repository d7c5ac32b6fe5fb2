// Diagnostics of the synchronisation wrappers. A wrapper that fails tells its
// caller only through its boolean result; the composed text is kept for the
// calling thread and shown nowhere, so a debugger or a test can still ask
// what went wrong last.
#pragma once

#include <string>

// "<what> : <system text for errno>", or "<what> :  Failed to retrieve system
// error" when the system has no text for it. Becomes LastSyncFailure().
std::string ReportSyncFailure(const std::string& what);

// The calling thread's last ReportSyncFailure text; empty when none.
[[nodiscard]] std::string LastSyncFailure();
