// The receiving end of a window: what the user interface (or the console
// front end, or a test) installs so that the controller and the update
// modules can post records to it from any thread.
#pragma once

#include <cstdint>

namespace platform {

class WindowChannel {
public:
    virtual ~WindowChannel() = default;

    // Called on the poster's thread; must not block for long, as the
    // controller waits for it. True: the channel has taken the record and
    // disposes of it once handled. False: the record was not taken and
    // still belongs to the poster.
    virtual bool Post(uint32_t messageId, void* record, uintptr_t param2) = 0;
};

} // namespace platform
