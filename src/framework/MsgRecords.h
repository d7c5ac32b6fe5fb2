/* Message records as they cross the boundary to the update modules.
 *
 * The program and every update module are built from this one header, and a
 * module may be written in plain C, so it holds nothing but C types. A record
 * is a 16-byte header followed by the payload of its kind; a module
 * allocates and frees its own records, the program its own.
 *
 * In a 32-bit build the layout below is the fixed one that older modules
 * were built against, byte for byte. In a 64-bit build the pointer-sized
 * fields (dispatch table, name, state and list addresses, handles) are 8
 * bytes wide where they stand and every field keeps its natural alignment,
 * which moves the later offsets; the assertions at the end pin both layouts.
 */
#ifndef QV_FRAMEWORK_MSGRECORDS_H
#define QV_FRAMEWORK_MSGRECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
typedef char16_t QvFwChar16;
#else
typedef uint16_t QvFwChar16;
#endif

/* Message ids. 0 is "Invalid": anything unknown maps to it. */
enum QvFwMsgId {
    QV_FWMSG_INVALID = 0,
    QV_FWMSG_STATE_ENTER = 1,
    QV_FWMSG_STATE_START = 2,
    QV_FWMSG_STATE_EXIT = 3,
    QV_FWMSG_DELAY_START = 4,
    QV_FWMSG_FIRMWARE_UPDATE_TIMEOUT = 5,
    QV_FWMSG_BAR_PROGRESS_TIMEOUT = 6,
    QV_FWMSG_TIMEOUT3 = 7,
    QV_FWMSG_TIMEOUT4 = 8,
    QV_FWMSG_DLL_DATA_INIT = 9,
    QV_FWMSG_DLL_UPDATE = 10,
    QV_FWMSG_DLL_CANCEL = 11,
    QV_FWMSG_DLL_EXIT = 12,
    QV_FWMSG_DLL_READY_FOR_UNLOAD = 13,
    QV_FWMSG_DLG_CHANGE_PANEL = 14,
    QV_FWMSG_APP_BTN_ACCEPT = 15,
    QV_FWMSG_APP_BTN_CONTINUE = 16,
    QV_FWMSG_APP_BTN_ERASE = 17,
    QV_FWMSG_APP_BTN_EXIT = 18,
    QV_FWMSG_APP_BTN_INFO = 19,
    QV_FWMSG_APP_BTN_MAXIMIZE = 20,
    QV_FWMSG_APP_BTN_MINIMIZE = 21,
    QV_FWMSG_APP_BTN_OKAY = 22,
    QV_FWMSG_APP_BTN_RESCAN = 23,
    QV_FWMSG_APP_BTN_UNLOCK = 24,
    QV_FWMSG_APP_BTN_UPDATE = 25,
    QV_FWMSG_APP_CB_HINT = 26,
    QV_FWMSG_APP_CB_UNDERSTAND = 27,
    QV_FWMSG_APP_HYP_ABOUT = 28,
    QV_FWMSG_APP_HYP_EULA = 29,
    QV_FWMSG_APP_HYP_POLICY = 30,
    QV_FWMSG_APP_HYP_SUPPORT = 31,
    QV_FWMSG_APP_CANCEL = 32,
    QV_FWMSG_APP_OK = 33,
    QV_FWMSG_APP_DRIVE_UNLOCKED = 34,
    QV_FWMSG_APP_DRIVE_LOCKED_OUT = 35,
    QV_FWMSG_APP_UI_EXCEPTION = 36,
    QV_FWMSG_COUNT = 37
};

/* Common header of every record. */
typedef struct QvFwUpdMsgHeader {
    /* Meaningful only to the side that created the record: the other side
       never calls through it. */
    const void* m_pDispatch;
    int32_t m_nMsgId;
    /* NUL-terminated UTF-16 name with static lifetime, for log lines. */
    const QvFwChar16* m_pszName;
    /* 1: never freed by the framework (a shared singleton, or a record its
       owner keeps and reuses). */
    uint8_t m_bStatic;
    /* 1: the module's record; it goes back to the module when handled. */
    uint8_t m_bDllMsg;
    /* Set by a state handler to keep the message for a later state. */
    uint8_t m_bDeferred;
    /* Up to the next pointer boundary, so the payload follows without a gap. */
    uint8_t m_padding[sizeof(void*) - 3];
} QvFwUpdMsgHeader;

enum {
    QV_FWMSG_PRODUCT_NAME_CHARS = 1024,
    QV_FWMSG_SERIAL_NUMBER_CHARS = 32,
    QV_FWMSG_FIRMWARE_PATH_CHARS = 1024,
    /* The module's own fields at the end of DllUpdate; the program never
       writes them. */
    QV_FWMSG_MODULE_DATA_BYTES = 2056
};

/* DelayStart: the state the delayed work is meant for; null at first. */
typedef struct QvFwMsgDelayStartRecord {
    QvFwUpdMsgHeader header;
    void* m_pState;
} QvFwMsgDelayStartRecord;

/* DllDataInit: the channel values a module needs to talk back to us. */
typedef struct QvFwMsgDllDataInitRecord {
    QvFwUpdMsgHeader header;
    uint32_t m_contChanMsgId; /* id of the "AppContChanMsgTypeName" window message */
    uint32_t m_guiChanMsgId;  /* id of the "AppGuiChanMsgTypeName" window message */
    uintptr_t m_mainWindow;   /* handle of the main window's channel */
    uint32_t m_uiThreadId;    /* id of the user-interface thread */
    void* m_moduleHandle;     /* the loaded module itself */
} QvFwMsgDllDataInitRecord;

/* DllUpdate: what the module needs to flash one drive. Texts are UTF-16,
   cut to the field with the terminating NUL inside it. */
typedef struct QvFwMsgDllUpdateRecord {
    QvFwUpdMsgHeader header;
    QvFwChar16 m_productName[QV_FWMSG_PRODUCT_NAME_CHARS];
    QvFwChar16 m_serialNumber[QV_FWMSG_SERIAL_NUMBER_CHARS];
    uint32_t m_productId;
    uint32_t m_vendorId;
    uint32_t m_firmwareVersion; /* major * 1000 + minor */
    const void* m_instanceIds;  /* the program's instance-id list */
    QvFwChar16 m_firmwarePath[QV_FWMSG_FIRMWARE_PATH_CHARS];
    uint8_t m_moduleData[QV_FWMSG_MODULE_DATA_BYTES];
} QvFwMsgDllUpdateRecord;

/* DllReadyForUnload: the module is done; the result code of the run. */
typedef struct QvFwMsgDllReadyForUnloadRecord {
    QvFwUpdMsgHeader header;
    uintptr_t m_thread; /* the thread that created the record */
    int32_t m_resultCode;
} QvFwMsgDllReadyForUnloadRecord;

/* DlgChangePanel: which panel the main window shows, and the result code. */
typedef struct QvFwMsgDlgChangePanelRecord {
    QvFwUpdMsgHeader header;
    int32_t m_panelId;
    int32_t m_resultCode;
} QvFwMsgDlgChangePanelRecord;

/* Both layouts, checked wherever this header is compiled. */
#ifdef __cplusplus
#define QV_FWMSG_ASSERT(cond, what) static_assert(cond, what)
#else
#define QV_FWMSG_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QV_FWMSG_AT(type, field, at32, at64) QV_FWMSG_ASSERT(offsetof(type, field) == (at32), #type "." #field)
#define QV_FWMSG_SIZE(type, size32, size64) QV_FWMSG_ASSERT(sizeof(type) == (size32), "sizeof " #type)
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define QV_FWMSG_AT(type, field, at32, at64) QV_FWMSG_ASSERT(offsetof(type, field) == (at64), #type "." #field)
#define QV_FWMSG_SIZE(type, size32, size64) QV_FWMSG_ASSERT(sizeof(type) == (size64), "sizeof " #type)
#else
#error "message records are laid out for 32- and 64-bit pointers only"
#endif

QV_FWMSG_AT(QvFwUpdMsgHeader, m_pDispatch, 0, 0);
QV_FWMSG_AT(QvFwUpdMsgHeader, m_nMsgId, 4, 8);
QV_FWMSG_AT(QvFwUpdMsgHeader, m_pszName, 8, 16);
QV_FWMSG_AT(QvFwUpdMsgHeader, m_bStatic, 12, 24);
QV_FWMSG_AT(QvFwUpdMsgHeader, m_bDllMsg, 13, 25);
QV_FWMSG_AT(QvFwUpdMsgHeader, m_bDeferred, 14, 26);
QV_FWMSG_SIZE(QvFwUpdMsgHeader, 16, 32);

QV_FWMSG_AT(QvFwMsgDelayStartRecord, m_pState, 16, 32);
QV_FWMSG_SIZE(QvFwMsgDelayStartRecord, 20, 40);

QV_FWMSG_AT(QvFwMsgDllDataInitRecord, m_contChanMsgId, 16, 32);
QV_FWMSG_AT(QvFwMsgDllDataInitRecord, m_guiChanMsgId, 20, 36);
QV_FWMSG_AT(QvFwMsgDllDataInitRecord, m_mainWindow, 24, 40);
QV_FWMSG_AT(QvFwMsgDllDataInitRecord, m_uiThreadId, 28, 48);
QV_FWMSG_AT(QvFwMsgDllDataInitRecord, m_moduleHandle, 32, 56);
QV_FWMSG_SIZE(QvFwMsgDllDataInitRecord, 36, 64);

QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_productName, 16, 32);
QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_serialNumber, 2064, 2080);
QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_productId, 2128, 2144);
QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_vendorId, 2132, 2148);
QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_firmwareVersion, 2136, 2152);
QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_instanceIds, 2140, 2160);
QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_firmwarePath, 2144, 2168);
QV_FWMSG_AT(QvFwMsgDllUpdateRecord, m_moduleData, 4192, 4216);
QV_FWMSG_SIZE(QvFwMsgDllUpdateRecord, 6248, 6272);

QV_FWMSG_AT(QvFwMsgDllReadyForUnloadRecord, m_thread, 16, 32);
QV_FWMSG_AT(QvFwMsgDllReadyForUnloadRecord, m_resultCode, 20, 40);
QV_FWMSG_SIZE(QvFwMsgDllReadyForUnloadRecord, 24, 48);

QV_FWMSG_AT(QvFwMsgDlgChangePanelRecord, m_panelId, 16, 32);
QV_FWMSG_AT(QvFwMsgDlgChangePanelRecord, m_resultCode, 20, 36);
QV_FWMSG_SIZE(QvFwMsgDlgChangePanelRecord, 24, 40);

QV_FWMSG_ASSERT(sizeof(QvFwChar16) == 2, "UTF-16 code unit");

#undef QV_FWMSG_AT
#undef QV_FWMSG_SIZE
#undef QV_FWMSG_ASSERT

#endif /* QV_FRAMEWORK_MSGRECORDS_H */
