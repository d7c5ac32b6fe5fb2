// The message records in a 32-bit build must keep the layout the update
// modules were first built against, byte for byte. scripts/check-layout32
// compiles this file with -m32, so a record that moved fails the compile;
// running it prints the table for whoever writes a module.
#include "framework/MsgRecords.h"

#include <cstddef>
#include <cstdio>

// Every offset and size in the tables below is for 4-byte pointers; a 64-bit build stops here
// instead of failing on each entry.
static_assert(sizeof(void*) == 4, "build this check with -m32");

// Record, field, offset.
#define QV_OFFSETS32(X)                                                                                                \
    X(QvFwUpdMsgHeader, m_pDispatch, 0)                                                                                \
    X(QvFwUpdMsgHeader, m_nMsgId, 4)                                                                                   \
    X(QvFwUpdMsgHeader, m_pszName, 8)                                                                                  \
    X(QvFwUpdMsgHeader, m_bStatic, 12)                                                                                 \
    X(QvFwUpdMsgHeader, m_bDllMsg, 13)                                                                                 \
    X(QvFwUpdMsgHeader, m_bDeferred, 14)                                                                               \
    X(QvFwMsgDelayStartRecord, m_pState, 16)                                                                           \
    X(QvFwMsgDllDataInitRecord, m_contChanMsgId, 16)                                                                   \
    X(QvFwMsgDllDataInitRecord, m_guiChanMsgId, 20)                                                                    \
    X(QvFwMsgDllDataInitRecord, m_mainWindow, 24)                                                                      \
    X(QvFwMsgDllDataInitRecord, m_uiThreadId, 28)                                                                      \
    X(QvFwMsgDllDataInitRecord, m_moduleHandle, 32)                                                                    \
    X(QvFwMsgDllUpdateRecord, m_productName, 16)                                                                       \
    X(QvFwMsgDllUpdateRecord, m_serialNumber, 2064)                                                                    \
    X(QvFwMsgDllUpdateRecord, m_productId, 2128)                                                                       \
    X(QvFwMsgDllUpdateRecord, m_vendorId, 2132)                                                                        \
    X(QvFwMsgDllUpdateRecord, m_firmwareVersion, 2136)                                                                 \
    X(QvFwMsgDllUpdateRecord, m_instanceIds, 2140)                                                                     \
    X(QvFwMsgDllUpdateRecord, m_firmwarePath, 2144)                                                                    \
    X(QvFwMsgDllUpdateRecord, m_moduleData, 4192)                                                                      \
    X(QvFwMsgDllReadyForUnloadRecord, m_thread, 16)                                                                    \
    X(QvFwMsgDllReadyForUnloadRecord, m_resultCode, 20)                                                                \
    X(QvFwMsgDlgChangePanelRecord, m_panelId, 16)                                                                      \
    X(QvFwMsgDlgChangePanelRecord, m_resultCode, 20)

// Record, size.
#define QV_SIZES32(X)                                                                                                  \
    X(QvFwUpdMsgHeader, 16)                                                                                            \
    X(QvFwMsgDelayStartRecord, 20)                                                                                     \
    X(QvFwMsgDllDataInitRecord, 36)                                                                                    \
    X(QvFwMsgDllUpdateRecord, 6248)                                                                                    \
    X(QvFwMsgDllReadyForUnloadRecord, 24)                                                                              \
    X(QvFwMsgDlgChangePanelRecord, 24)

// Each offset entry becomes its own compile-time check, named "type.field", so a failed compile
// names the record and field that moved.
#define QV_ASSERT_OFFSET(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field);
// Sizes are checked as well, since trailing padding can change a record's size without moving any
// listed field.
#define QV_ASSERT_SIZE(type, size) static_assert(sizeof(type) == (size), "sizeof " #type);
// Every record's first field sits at 16, right after the 16-byte header, which is checked here
// too.
QV_OFFSETS32(QV_ASSERT_OFFSET)
QV_SIZES32(QV_ASSERT_SIZE)

// The widths the table gives for the pointer-sized fields and the texts.
static_assert(sizeof(QvFwUpdMsgHeader::m_pDispatch) == 4 && sizeof(QvFwUpdMsgHeader::m_pszName) == 4);
// Product name is 2048 bytes: 16 + 2048 = 2064, the serial number's offset in the table.
static_assert(sizeof(QvFwMsgDllUpdateRecord::m_productName) == 2048);
// Serial number is 64 bytes: 2064 + 64 = 2128, where the product id starts.
static_assert(sizeof(QvFwMsgDllUpdateRecord::m_serialNumber) == 64);
// Firmware path is 2048 bytes: 2144 + 2048 = 4192, the module data's offset; with the record size
// of 6248 this leaves 2056 bytes from there to the end.
static_assert(sizeof(QvFwMsgDllUpdateRecord::m_firmwarePath) == 2048);

// Prints the offsets and sizes the compiler actually produced, in table order, for comparison with
// a module's own build.
int main()
{
// Names are left-aligned in 45 columns and offsets right-aligned in 5, so the table lines up in
// columns.
#define QV_PRINT_OFFSET(type, field, at) std::printf("%-45s at %5zu\n", #type "." #field, offsetof(type, field));
#define QV_PRINT_SIZE(type, size) std::printf("%-45s %5zu bytes\n", "sizeof " #type, sizeof(type));
    // The same table lists drive both the checks and the printout, so neither can list a field the
    // other lacks.
    QV_OFFSETS32(QV_PRINT_OFFSET)
    QV_SIZES32(QV_PRINT_SIZE)
    return 0;
}
