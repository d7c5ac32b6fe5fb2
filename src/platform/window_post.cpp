#include "platform/window_post.h"

#include "platform/WindowChannelRegistry.h"

extern "C" int QvPostWindowMessage(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2)
{
    // Nothing may unwind into a module's C code.
    try {
        return platform::PostWindowMessage(window, messageId, record, param2) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
