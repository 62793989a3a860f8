// The FVO_ entry points and the control codes.
#include "service_entry.h"

#include <cstring>

#include "fvplatform.h"
#include "server_thread.h"
#include "service_config.h"
#include "service_state.h"
#include "worker_registry.h"

namespace {

// Taking serviceLock makes a query wait out a stop or restart in progress. Shortly after a start
// the answer can still be 0, since running turns 1 only once the server thread has registered its
// record.
uint32_t StatusGet(uint8_t* output, uint32_t outputLength, uint32_t* bytesReturned) {
    if (!output || outputLength != sizeof(uint32_t))
        return 0;
    FvLockEnter(&serviceLock);
    uint32_t value = running.load();
    FvLockLeave(&serviceLock);
    memcpy(output, &value, sizeof(value));
    if (bytesReturned)
        *bytesReturned = sizeof(value);
    return 1;
}

// Stores all three settings but applies only the security choices to a live listener. A changed
// enabled field neither starts nor stops the server; ServiceStart reads it next time.
uint32_t ConfigSet(const uint8_t* input, uint32_t inputLength, uint32_t* bytesReturned) {
    if (!input || inputLength != sizeof(ServiceConfig))
        return 0;
    ServiceConfig config;
    memcpy(&config, input, sizeof(config));
    if (!ConfigWrite(&config))
        return 0;
    // The next connection must not be admitted at the old level.
    ServerSecurityRefresh();
    if (bytesReturned)
        *bytesReturned = 0;
    return 1;
}

// A missing key still leaves the 12 zero bytes that ConfigRead filled in.
uint32_t ConfigGet(uint8_t* output, uint32_t outputLength, uint32_t* bytesReturned) {
    if (!output || outputLength != sizeof(ServiceConfig))
        return 0;
    ServiceConfig config;
    uint32_t opened = ConfigRead(&config);
    memcpy(output, &config, sizeof(config));
    if (!opened)
        return 0;
    if (bytesReturned)
        *bytesReturned = sizeof(config);
    return 1;
}

// WorkersDescribe takes the registry's own lock, so serviceLock is not needed. With 400 bytes of
// room and two connections, the 16-byte head and one 296-byte record fit: written is 312,
// connections 2, listed 1.
uint32_t ConnectionsGet(uint8_t* output, uint32_t outputLength, uint32_t* bytesReturned) {
    if (!output)
        return 0;
    const uint32_t written = WorkersDescribe(output, outputLength);
    if (written == 0)
        return 0;
    if (bytesReturned)
        *bytesReturned = written;
    return 1;
}

}  // namespace

extern "C" {

// ServiceStart's result is dropped: with Enabled 0 the load still succeeds, and a later CtlStart
// can start the server.
uint32_t FVO_Init(uintptr_t) {
    FvLockEnter(&serviceLock);
    ServiceStart();
    FvLockLeave(&serviceLock);
    return 1;
}

// Waits for the server thread only; connections already handed to workers go on until the library
// unloads.
uint32_t FVO_Deinit(uintptr_t) {
    FvLockEnter(&serviceLock);
    ServiceStop();
    FvLockLeave(&serviceLock);
    return 1;
}

uintptr_t FVO_Open(uintptr_t, uint32_t, uint32_t) {
    return 1;
}

uint32_t FVO_Close(uintptr_t) {
    return 1;
}

uint32_t FVO_IOControl(uintptr_t, uint32_t code, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                       uint32_t outputLength, uint32_t* bytesReturned) {
    switch (code) {
    case CtlStart:
        FvLockEnter(&serviceLock);
        // running is also 0 while a server thread is still starting; ServiceStart then finds that
        // thread alive and makes no second one.
        if (running.load() == 0)
            ServiceStart();
        FvLockLeave(&serviceLock);
        return 1;
    case CtlStop:
        FvLockEnter(&serviceLock);
        ServiceStop();
        FvLockLeave(&serviceLock);
        return 1;
    case CtlRestart:
        // One hold of the lock covers both steps, so no other start or stop comes between them.
        FvLockEnter(&serviceLock);
        ServiceStop();
        ServiceStart();
        FvLockLeave(&serviceLock);
        return 1;
    case CtlStatus:
        return StatusGet(output, outputLength, bytesReturned);
    case CtlSetConfig:
        return ConfigSet(input, inputLength, bytesReturned);
    case CtlGetConfig:
        return ConfigGet(output, outputLength, bytesReturned);
    case CtlConnections:
        return ConnectionsGet(output, outputLength, bytesReturned);
    default:
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
}

}  // extern "C"
