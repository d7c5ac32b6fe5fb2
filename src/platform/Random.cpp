/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked; EINTR
 * is retried and any other error returned at once.
 */
#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace platform {

int FillRandom(std::span<uint8_t> bytes)
{
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        filled += static_cast<size_t>(got);
    }
    return 0;
}

} // namespace platform
