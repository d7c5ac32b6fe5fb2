/* Posting a record to a window of the program, for update modules (which may
 * be written in C). The window handle and the message ids are the ones the
 * module received in DllDataInit.
 */
#ifndef QV_PLATFORM_WINDOW_POST_H
#define QV_PLATFORM_WINDOW_POST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when the window took the record; 0 when there is no such window or
 * it refused the record, which then still belongs to the caller. */
int QvPostWindowMessage(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2);

#ifdef __cplusplus
}
#endif

#endif
