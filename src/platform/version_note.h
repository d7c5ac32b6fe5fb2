/* The version stamp that every executable and module we build carries: one
 * ELF note, owner "QvVersion", whose data are four 16-bit numbers (major,
 * minor, build, revision) in the file's byte order. It is read from the file
 * without loading it. C, so that module builds outside this tree can stamp
 * their files the same way:
 *
 *     #include "platform/version_note.h"
 *     QV_VERSION_NOTE(1, 2, 0, 17)
 */
#ifndef QV_PLATFORM_VERSION_NOTE_H
#define QV_PLATFORM_VERSION_NOTE_H

#include <stdint.h>

#define QV_VERSION_NOTE_OWNER "QvVersion"
#define QV_VERSION_NOTE_TYPE 1u
#define QV_VERSION_NOTE_SECTION ".note.qv.version"

struct qv_version_note {
    uint32_t owner_size; /* with the terminating NUL */
    uint32_t data_size;
    uint32_t type;
    char owner[12]; /* "QvVersion", padded to four bytes */
    uint16_t parts[4];
};

/* "used" keeps the note in the file although no code refers to it. */
#define QV_VERSION_NOTE(major, minor, build, revision)                                                                 \
    __attribute__((section(QV_VERSION_NOTE_SECTION), used,                                                             \
                   aligned(4))) static const struct qv_version_note qv_version_note_stamp = {                          \
        sizeof(QV_VERSION_NOTE_OWNER),                                                                                 \
        8u,                                                                                                            \
        QV_VERSION_NOTE_TYPE,                                                                                          \
        QV_VERSION_NOTE_OWNER,                                                                                         \
        {(major), (minor), (build), (revision)}};

#endif
