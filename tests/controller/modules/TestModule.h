/* What a test tells the test module (TestModule.c), through its extra
   exported functions. */
#ifndef QV_TESTS_TEST_MODULE_H
#define QV_TESTS_TEST_MODULE_H

#include "controller/module_api.h"

typedef struct TestModuleConfig {
    uint32_t version;           /* what GetFwUpdDllVersion reports */
    int32_t nullThread;         /* StartDllControlThread gives null */
    uint32_t allocFailsFor;     /* AllocFwUpdDllMsg gives null for this id (0: none) */
    uint32_t allocWrongKindFor; /* ... gives a DllExit record for this id (0: none) */
    int32_t sendFails;          /* SendFwUpdDllMsg answers 0 (and frees the record) */
    int32_t keepThreadAfterExit;
    int32_t resultCode; /* for DllReadyForUnload */
} TestModuleConfig;

typedef void (*TestModuleConfigureFn)(const TestModuleConfig* config);
typedef uint32_t (*TestModuleLastRecordFn)(void* copy, uint32_t capacity);
typedef void (*TestModuleEndThreadFn)(void);

#endif
