// ServiceStart, ServiceStop and the library's load and unload routine.
#include "service_state.h"

#include "os_imports.h"
#include "server_thread.h"
#include "service_config.h"
#include "worker_registry.h"

FvCriticalSection serviceLock;
std::atomic<uint32_t> running;
FvHandle stopEvent;
FvHandle serverThread;

namespace {

bool importsBound;  // the platform layer's ordinals are in osImports

}  // namespace

uint32_t ServiceStart() {
    if (serverThread) {
        if (FvWaitForSingle(serverThread, 0) == FvWaitTimeout)
            return 0;
        ServiceStop();
    }
    if (!importsBound)
        return 0;
    ServiceConfig config;
    ConfigRead(&config);  // a missing key leaves enabled 0
    if (!config.enabled)
        return 0;
    stopEvent = FvEventCreate(0, 0, nullptr);
    if (!stopEvent)
        return 0;
    serverThread = FvThreadCreate(ServerThreadMain, nullptr);
    if (!serverThread) {
        FvCloseHandle(stopEvent);
        stopEvent = 0;
        return 0;
    }
    return 1;  // running stays 0 until the thread has registered its record
}

uint32_t ServiceStop() {
    if (stopEvent)
        FvEventSet(stopEvent);
    if (serverThread) {
        FvWaitForSingle(serverThread, FvInfinite);
        FvCloseHandle(serverThread);
        serverThread = 0;
    }
    if (stopEvent) {
        FvCloseHandle(stopEvent);
        stopEvent = 0;
    }
    running.store(0);
    return 1;
}

namespace {

__attribute__((constructor)) void ServiceLoad() {
    running.store(0);
    FvLockInit(&serviceLock);
    FvLockInit(&listenerSecurityLock);
    WorkerRegistryInit();
    importsBound = OsImportsBind(FVOSDEP_Ordinals);
}

// A host that unloads without FVO_Deinit still gets its server stopped; then
// every worker is ended before this code goes.
__attribute__((destructor)) void ServiceUnload() {
    FvLockEnter(&serviceLock);
    ServiceStop();
    FvLockLeave(&serviceLock);
    WorkersEnd();
    WorkerRegistryDelete();
    FvLockDelete(&listenerSecurityLock);
    FvLockDelete(&serviceLock);
}

}  // namespace
