// The host services table the program exports to update modules
// (module_api.h, QvGetHostApi): the one process-wide place that knows which
// platform backend a module reaches its drive through, which window channel
// its records are posted to, and who shows its progress. Modules call the
// table from their own threads; everything here may be called from any
// thread.
#pragma once

#include "controller/module_api.h"

#include <cstdint>
#include <functional>

namespace platform {
class PlatformBackend;
}

class ModuleHostServices {
public:
    // The signature of the platform's QvPostWindowMessage (platform/window_post.h).
    using WindowPoster = int (*)(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2);
    using ProgressSink = std::function<void(uint64_t done, uint64_t total)>;
    // A module's quiet wait: at most `longestMs`, 0 when it has ended.
    using WaitSink = std::function<void(uint32_t longestMs)>;

    // The backend modules use from now on. Calls in progress finish on the
    // old one first; without a backend a module's disk calls fail (ENODEV).
    static void SetBackend(platform::PlatformBackend* backend);
    // Forgets the backend only when it is still this one, so owners may go
    // in any order.
    static void ClearBackend(platform::PlatformBackend* backend);

    // Where postWindowMessage goes: the platform's QvPostWindowMessage
    // unless set; null brings that back.
    static void SetWindowPoster(WindowPoster poster);
    // Who sees a module's progress reports; an empty sink drops them.
    static void SetProgressSink(ProgressSink sink);
    // Who sees a module's quiet waits; an empty sink drops them.
    static void SetWaitSink(WaitSink sink);

    // The table QvGetHostApi returns.
    static const QvHostApi& Table();
};
