// Windows by handle: a window is a nonzero number that stands for the
// WindowChannel installed under it. Handles are never reused within a run,
// so a stale handle finds nothing instead of some later window.
#pragma once

#include "platform/WindowChannel.h"

#include <cstdint>
#include <memory>

namespace platform {

class WindowChannelRegistry {
public:
    // Installs the channel and returns its window handle (never 0).
    [[nodiscard]] static uintptr_t Register(std::shared_ptr<WindowChannel> channel);
    // Removes the window; posts already under way still finish on the
    // channel, which the registry keeps alive until they have. False when
    // the handle names no window.
    static bool Unregister(uintptr_t window);
};

// Posts to the window's channel. False when no window has that handle or the
// channel refused the record; an exception from the channel reaches the
// caller.
[[nodiscard]] bool PostWindowMessage(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2);

} // namespace platform
