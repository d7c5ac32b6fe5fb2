/* A small update module for the program's side of the boundary: each test
 * tells it how to misbehave (TestModuleConfigure) and reads back the last
 * record the program sent it. Built twice: as a whole, and without
 * AppHasReleasedAllDllMsgs (QV_TEST_WITHOUT_RELEASED).
 *
 * It does no update: DllUpdate is answered at once with DllReadyForUnload
 * and the configured result, posted through the host table like a real
 * module does. Its control thread waits for DllExit (or, when told to keep
 * running, for TestModuleEndThread).
 */
#include "TestModule.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* g_lock is held whenever the configuration is replaced, the thread flags or outstanding count
   change, or the last record is copied in or out. g_wake is what the control thread sleeps on
   until an exit is requested. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_wake = PTHREAD_COND_INITIALIZER;
static TestModuleConfig g_config = {QV_MODULE_INTERFACE_VERSION, 0, 0, 0, 0, 0, 18};
static QvModuleThreadObject g_thread;
static int g_running;
static int g_exitRequested;
/* Counts records handed out by NewRecord and not yet taken back by SendFwUpdDllMsg or
   DeleteDllMsg. AppHasReleasedAllDllMsgs answers whether it is back to zero. */
static int g_outstanding;
static QvFwMsgDllDataInitRecord g_channel;
/* A copy of the record most recently given to SendFwUpdDllMsg. g_lastRecordSize holds its byte
   count, which is 0 for an id SizeOf does not know. */
static unsigned char g_lastRecord[sizeof(QvFwMsgDllUpdateRecord)];
static uint32_t g_lastRecordSize;
/* Every record this module makes carries the address of g_dispatch; its value is not read here. */
static const int g_dispatch = 0;

/* The host services table is found at run time by looking QV_HOST_API_SYMBOL up among the symbols
   already loaded into the process. NULL is returned when the program does not export it. memcpy
   moves the object pointer into the function pointer type. */
static const QvHostApi* Host(void)
{
    void* symbol = dlsym(RTLD_DEFAULT, QV_HOST_API_SYMBOL);
    QvGetHostApiFn get;
    if (symbol == NULL)
        return NULL;
    memcpy(&get, &symbol, sizeof get);
    return get();
}

/* For an id not listed this gives 0. NewRecord then returns NULL, and SendFwUpdDllMsg copies
   nothing. */
static size_t SizeOf(uint32_t id)
{
    switch (id) {
    case QV_FWMSG_DLL_DATA_INIT:
        return sizeof(QvFwMsgDllDataInitRecord);
    case QV_FWMSG_DLL_UPDATE:
        return sizeof(QvFwMsgDllUpdateRecord);
    case QV_FWMSG_DLL_READY_FOR_UNLOAD:
        return sizeof(QvFwMsgDllReadyForUnloadRecord);
    case QV_FWMSG_DLL_EXIT:
    case QV_FWMSG_DLL_CANCEL:
        return sizeof(QvFwUpdMsgHeader);
    default:
        return 0;
    }
}

/* Any id not listed is named "DllExit", as are the records that allocWrongKindFor produces. */
static const QvFwChar16* NameOf(uint32_t id)
{
    switch (id) {
    case QV_FWMSG_DLL_DATA_INIT:
        return u"DllDataInit";
    case QV_FWMSG_DLL_UPDATE:
        return u"DllUpdate";
    case QV_FWMSG_DLL_READY_FOR_UNLOAD:
        return u"DllReadyForUnload";
    case QV_FWMSG_DLL_CANCEL:
        return u"DllCancel";
    default:
        return u"DllExit";
    }
}

/* Returns a zero-filled record with its header set, counted into g_outstanding. It must come back
   through SendFwUpdDllMsg or DeleteDllMsg before AppHasReleasedAllDllMsgs can answer 1. */
static QvFwUpdMsgHeader* NewRecord(uint32_t id)
{
    const size_t size = SizeOf(id);
    QvFwUpdMsgHeader* record = size != 0 ? calloc(1, size) : NULL;
    if (record == NULL)
        return NULL;
    record->m_pDispatch = &g_dispatch;
    record->m_nMsgId = (int32_t)id;
    record->m_pszName = NameOf(id);
    record->m_bDllMsg = 1;
    pthread_mutex_lock(&g_lock);
    ++g_outstanding;
    pthread_mutex_unlock(&g_lock);
    return record;
}

/* Sleeps until g_exitRequested is set by a DllExit record or by TestModuleEndThread, then clears
   g_running. The loop absorbs spurious wake-ups. */
static void ThreadMain(void* unused)
{
    (void)unused;
    pthread_mutex_lock(&g_lock);
    while (!g_exitRequested)
        pthread_cond_wait(&g_wake, &g_lock);
    g_running = 0;
    pthread_mutex_unlock(&g_lock);
}

QV_MODULE_EXPORT void TestModuleConfigure(const TestModuleConfig* config)
{
    pthread_mutex_lock(&g_lock);
    g_config = *config;
    pthread_mutex_unlock(&g_lock);
}

/* Copies at most capacity bytes and returns how many it copied. With 8 bytes of room and a 40-byte
   record stored, 8 is returned, which LastRecordSent then reports as a size mismatch. */
QV_MODULE_EXPORT uint32_t TestModuleLastRecord(void* copy, uint32_t capacity)
{
    pthread_mutex_lock(&g_lock);
    const uint32_t size = g_lastRecordSize < capacity ? g_lastRecordSize : capacity;
    memcpy(copy, g_lastRecord, size);
    pthread_mutex_unlock(&g_lock);
    return size;
}

QV_MODULE_EXPORT void TestModuleEndThread(void)
{
    pthread_mutex_lock(&g_lock);
    g_exitRequested = 1;
    pthread_cond_broadcast(&g_wake);
    pthread_mutex_unlock(&g_lock);
}

/* The flags are reset under the lock before the thread starts, so an exit request left from an
   earlier run does not end the new thread at once. NULL is returned when configured to, when the
   host table is missing, or when the host gives a zero handle. */
QV_MODULE_EXPORT QvModuleThreadObject* StartDllControlThread(void)
{
    const QvHostApi* host = Host();
    if (g_config.nullThread || host == NULL)
        return NULL;
    pthread_mutex_lock(&g_lock);
    g_running = 1;
    g_exitRequested = 0;
    g_thread.m_hThread = host->startThread(ThreadMain, NULL);
    pthread_mutex_unlock(&g_lock);
    return g_thread.m_hThread != 0 ? &g_thread : NULL;
}

QV_MODULE_EXPORT uint32_t GetFwUpdDllVersion(void)
{
    return g_config.version;
}

/* The configured ids are checked before anything is allocated. A wrong-kind record is a
   header-only DllExit record and is still counted as outstanding. */
QV_MODULE_EXPORT QvFwUpdMsgHeader* AllocFwUpdDllMsg(uint32_t msgId)
{
    if (msgId == g_config.allocFailsFor)
        return NULL;
    if (msgId == g_config.allocWrongKindFor)
        return NewRecord(QV_FWMSG_DLL_EXIT);
    return NewRecord(msgId);
}

/* The reply goes to the window and message id taken from the last DllDataInit record. If the post
   returns 0, the record is deleted here so it is not left outstanding. */
static void PostReady(void)
{
    const QvHostApi* host = Host();
    QvFwMsgDllReadyForUnloadRecord* ready = (QvFwMsgDllReadyForUnloadRecord*)NewRecord(QV_FWMSG_DLL_READY_FOR_UNLOAD);
    ready->m_thread = g_thread.m_hThread;
    ready->m_resultCode = g_config.resultCode;
    if (host->postWindowMessage(g_channel.m_mainWindow, g_channel.m_contChanMsgId, ready, 0) == 0)
        DeleteDllMsg(&ready->header);
}

/* The record is always taken over: it is copied, uncounted and freed whatever the outcome.
   DllDataInit stores the channel for later posts, and DllExit wakes the control thread unless
   keepThreadAfterExit is set. With sendFails, 0 is returned before any DllReadyForUnload is
   posted. */
QV_MODULE_EXPORT int32_t SendFwUpdDllMsg(void* unused, QvFwUpdMsgHeader* msg)
{
    (void)unused;
    const uint32_t id = (uint32_t)msg->m_nMsgId;
    const size_t size = SizeOf(id);
    pthread_mutex_lock(&g_lock);
    memcpy(g_lastRecord, msg, size);
    g_lastRecordSize = (uint32_t)size;
    --g_outstanding;
    if (id == QV_FWMSG_DLL_DATA_INIT)
        memcpy(&g_channel, msg, sizeof g_channel);
    if (id == QV_FWMSG_DLL_EXIT && !g_config.keepThreadAfterExit) {
        g_exitRequested = 1;
        pthread_cond_broadcast(&g_wake);
    }
    const int32_t fails = g_config.sendFails;
    pthread_mutex_unlock(&g_lock);
    free(msg);
    if (fails)
        return 0;
    if (id == QV_FWMSG_DLL_UPDATE)
        PostReady();
    return 1;
}

/* NULL returns 0 and leaves the count unchanged. */
QV_MODULE_EXPORT int32_t DeleteDllMsg(QvFwUpdMsgHeader* msg)
{
    if (msg == NULL)
        return 0;
    pthread_mutex_lock(&g_lock);
    --g_outstanding;
    pthread_mutex_unlock(&g_lock);
    free(msg);
    return 1;
}

#ifndef QV_TEST_WITHOUT_RELEASED
/* Take a DllUpdate that was allocated and sent: its count goes +1, then -1, then +1 for the posted
   DllReadyForUnload. The answer stays 0 until the program deletes that reply. */
QV_MODULE_EXPORT int32_t AppHasReleasedAllDllMsgs(void)
{
    pthread_mutex_lock(&g_lock);
    const int32_t drained = g_outstanding == 0;
    pthread_mutex_unlock(&g_lock);
    return drained;
}
#endif
