// The platform's window channel (platform/window_post.h) is not part of
// every build of this test program yet, but the host services table refers
// to it. This weak definition lets the program link; the platform's own
// definition takes its place wherever it is linked in. The tests post
// through their own channel (ModuleTestSupport.h) in any case.
#include <cerrno>
#include <cstdint>

extern "C" __attribute__((weak)) int QvPostWindowMessage(uintptr_t, uint32_t, void*, uintptr_t)
{
    errno = ENOSYS;
    return 0;
}
