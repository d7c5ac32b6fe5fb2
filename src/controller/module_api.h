/* The boundary between the program and an update module: the one header
 * every update module includes, and the program too, so both sides are
 * built from the same declarations. Plain C: a module may be written in C
 * and needs nothing of the program's C++ code.
 *
 * A module exports the six entry points below by name. The program calls
 * them only from its controller thread, except DeleteDllMsg, which may come
 * from any thread. Records cross in both directions with the layouts of
 * framework/MsgRecords.h; a module allocates and frees its own records.
 *
 * What a module needs of the program (posting a record to the main window,
 * finding and opening the drive, sending SCSI commands, sleeping, starting
 * its control thread, logging, progress) it takes from the host services
 * table. The program exports the function QvGetHostApi from its executable;
 * a module finds it with dlsym(RTLD_DEFAULT, QV_HOST_API_SYMBOL), so a
 * module links against nothing of the program's.
 */
#ifndef QV_CONTROLLER_MODULE_API_H
#define QV_CONTROLLER_MODULE_API_H

#include "framework/MsgRecords.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version GetFwUpdDllVersion must report for the program to
   go on with a module. */
#define QV_MODULE_INTERFACE_VERSION 243u

#if defined(__GNUC__)
#define QV_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define QV_MODULE_EXPORT
#endif

/* ---- Entry points of a module -------------------------------------------- */

/* What StartDllControlThread returns: the module's thread object, which
   lives as long as the module. m_hThread is the host's handle of the thread
   (from QvHostApi.startThread); the program waits on it, with a bound, for
   the thread to end, and the module puts the same handle into its
   DllReadyForUnload record. */
typedef struct QvModuleThreadObject {
    uintptr_t m_hThread;
} QvModuleThreadObject;

/* Starts the module's control thread. Null when it could not be started. */
QV_MODULE_EXPORT QvModuleThreadObject* StartDllControlThread(void);
/* QV_MODULE_INTERFACE_VERSION; 0 when the module cannot tell. */
QV_MODULE_EXPORT uint32_t GetFwUpdDllVersion(void);
/* A new record of that kind, payload zeroed and m_bDllMsg = 1; null for an
   id the module does not hand out or when memory runs out. */
QV_MODULE_EXPORT QvFwUpdMsgHeader* AllocFwUpdDllMsg(uint32_t msgId);
/* Hands a record from AllocFwUpdDllMsg back to the module, to act on. The
   first argument is always null. Nonzero when the module accepted it; the
   record belongs to the module after the call either way. */
QV_MODULE_EXPORT int32_t SendFwUpdDllMsg(void* unused, QvFwUpdMsgHeader* msg);
/* Returns a record the module gave to the program (one it posted). Nonzero
   on success; a record the module does not know is refused with 0. */
QV_MODULE_EXPORT int32_t DeleteDllMsg(QvFwUpdMsgHeader* msg);
/* Nonzero when every record the module gave to the program has come back. */
QV_MODULE_EXPORT int32_t AppHasReleasedAllDllMsgs(void);

/* The entry points as the program resolves them. */
typedef QvModuleThreadObject* (*QvStartDllControlThreadFn)(void);
typedef uint32_t (*QvGetFwUpdDllVersionFn)(void);
typedef QvFwUpdMsgHeader* (*QvAllocFwUpdDllMsgFn)(uint32_t msgId);
typedef int32_t (*QvSendFwUpdDllMsgFn)(void* unused, QvFwUpdMsgHeader* msg);
typedef int32_t (*QvDeleteDllMsgFn)(QvFwUpdMsgHeader* msg);
typedef int32_t (*QvAppHasReleasedAllDllMsgsFn)(void);

/* ---- Host services: what the program offers a module --------------------- */

/* Version 2 of the table. A later version only appends fields, so a module
   that needs version N checks version >= N and structSize before it uses
   a field of that version. Version 2 added `waiting`. */
#define QV_HOST_API_VERSION 2u
#define QV_HOST_API_SYMBOL "QvGetHostApi"

/* A disk the host opened for a module; closed with closeDisk. */
typedef struct QvHostDisk QvHostDisk;

enum QvHostScsiDirection {
    QV_HOST_SCSI_NONE = 0,       /* no data phase */
    QV_HOST_SCSI_TO_DEVICE = 1,  /* data-out: data is sent */
    QV_HOST_SCSI_FROM_DEVICE = 2 /* data-in: data is filled */
};

/* How a command ended, from the least to the most serious. */
enum QvHostScsiOutcome {
    QV_HOST_SCSI_GOOD = 0,
    QV_HOST_SCSI_STATUS = 1,          /* a non-GOOD status without sense (BUSY, ...) */
    QV_HOST_SCSI_SENSE = 2,           /* CHECK CONDITION with sense data */
    QV_HOST_SCSI_TRANSPORT_ERROR = 3, /* the command did not complete on the wire */
    QV_HOST_SCSI_OS_ERROR = 4         /* the pass-through call failed; see osError */
};

typedef struct QvHostScsiCommand {
    const uint8_t* cdb;
    uint32_t cdbLength; /* 1 to 16 */
    int32_t direction;  /* enum QvHostScsiDirection */
    uint8_t* data;      /* null with QV_HOST_SCSI_NONE */
    uint32_t dataLength;
    uint32_t timeoutMs; /* required: a command without a time-out can hang the bus */
} QvHostScsiCommand;

typedef struct QvHostScsiResult {
    int32_t outcome; /* enum QvHostScsiOutcome */
    int32_t osError; /* errno value when the call failed */
    uint8_t scsiStatus;
    uint8_t hostStatus;
    uint8_t driverStatus;
    uint8_t deviceGone; /* 1: unplugged or detached, no point in retrying */
    uint8_t timedOut;
    uint8_t senseKey;
    uint8_t asc;
    uint8_t ascq;
    uint32_t bytesTransferred;
    uint8_t senseLength;
    uint8_t sense[64];
} QvHostScsiResult;

typedef struct QvHostApi {
    uint32_t structSize; /* sizeof the table the host filled */
    uint32_t version;    /* QV_HOST_API_VERSION of the host */

    /* Posts a record to a window: window and messageId as DllDataInit gave
       them, param2 nonzero for the controller's priority list. Nonzero when
       the record was queued; it is then the program's until it comes back
       through DeleteDllMsg. */
    int32_t (*postWindowMessage)(uintptr_t window, uint32_t messageId, void* record, uintptr_t param2);

    /* Opens the one present disk behind the USB device with these ids whose
       serial matches: the USB serial number or the drive's serial key as
       DllUpdate carries it (unit serial with blanks and "QV-" removed, plus
       the unit suffix in a multi-unit enclosure). A null or empty serial
       matches any, which is how a drive left without firmware is found by
       its bridge's default ids. Null on failure with an errno value in
       *error: ENOENT when no disk matches, ENOTUNIQ when several do. */
    QvHostDisk* (*openDisk)(uint16_t vendorId, uint16_t productId, const char* serial, int32_t* error);
    void (*closeDisk)(QvHostDisk* disk);
    /* Sends one command through the program's transport and waits for it.
       Returns result->outcome (QV_HOST_SCSI_OS_ERROR with EINVAL for a
       malformed command). */
    int32_t (*sendScsi)(QvHostDisk* disk, const QvHostScsiCommand* command, QvHostScsiResult* result);

    /* Sleeps through the program's clock (instant in a simulation). */
    void (*sleepMs)(uint32_t milliseconds);
    /* Milliseconds of the same clock; only differences mean anything. */
    uint64_t (*nowMs)(void);

    /* Starts threadMain(argument) on a new thread and returns its handle, or
       0 when no thread could be started. The handle's exit event is set when
       threadMain returns; the program waits on it. */
    uintptr_t (*startThread)(void (*threadMain)(void* argument), void* argument);

    /* Writes one line (UTF-8, no newline) to the program's log. */
    void (*log)(const char* text);
    /* Reports how far a flash has got, in bytes; the front end shows it. */
    void (*progress)(uint64_t done, uint64_t total);

    /* Version 2. The module waits for something that reports nothing (the
       drive restarting with its new firmware) for at most longestMs; 0 when
       that wait has ended. The front end shows that it is still working,
       so nobody pulls the cable while the screen stands still. */
    void (*waiting)(uint32_t longestMs);
} QvHostApi;

/* Exported by the program's executable. */
typedef const QvHostApi* (*QvGetHostApiFn)(void);
const QvHostApi* QvGetHostApi(void);

#ifdef __cplusplus
}
#endif

#endif /* QV_CONTROLLER_MODULE_API_H */
