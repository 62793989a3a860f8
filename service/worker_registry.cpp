// A list of live workers under its own lock. An entry outlives its record:
// the record goes when the worker ends, the entry when its thread handle
// shows that the thread has left this library's code.
#include "worker_registry.h"

#include <atomic>
#include <cstdio>

#include "obex_heap.h"

struct WorkerEntry {
    FvHandle thread;     // the worker's thread; 0 until it is started
    FvSocket socket;     // its connection's socket; FvInvalidSocket once the worker closes it
    WorkerEntry* next;
};

namespace {

FvCriticalSection workerLock;
WorkerEntry* workers;  // newest first
uint32_t workersServing;  // started and not yet left; under workerLock
std::atomic<uint32_t> workersRefused;  // connections refused since the library was loaded

void WorkerUnlink(WorkerEntry* entry) {
    for (WorkerEntry** link = &workers; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            return;
        }
    }
}

// Releases the entries of workers that have ended.
void WorkersReap() {
    FvLockEnter(&workerLock);
    WorkerEntry** link = &workers;
    while (*link) {
        WorkerEntry* entry = *link;
        if (entry->socket == FvInvalidSocket && entry->thread && FvWaitForSingle(entry->thread, 0) == 0) {
            *link = entry->next;
            FvCloseHandle(entry->thread);
            ObexFree(entry);
        } else {
            link = &entry->next;
        }
    }
    FvLockLeave(&workerLock);
}

}  // namespace

void WorkerRegistryInit() {
    FvLockInit(&workerLock);
    workers = nullptr;
    workersServing = 0;
}

bool WorkerAdmit() {
    const uint32_t most = ConnectionSettingRead("FVO_MAX_CONNECTIONS", WorkersMostDefault);
    FvLockEnter(&workerLock);
    // Only the server thread starts workers, so the count can only fall
    // between this check and the start.
    const bool admitted = workersServing < most;
    FvLockLeave(&workerLock);
    if (admitted)
        return true;
    // The host's administrator hears of the first refusal; the count keeps all.
    if (workersRefused.fetch_add(1) == 0)
        fprintf(stderr, "fvobexsvc: refused a connection: %u connections are served already (FVO_MAX_CONNECTIONS)\n",
                most);
    return false;
}

void WorkerRegistryDelete() {
    FvLockDelete(&workerLock);
}

bool WorkerStart(ConnectionRecord* record) {
    WorkersReap();
    auto* entry = static_cast<WorkerEntry*>(ObexAllocZero(sizeof(WorkerEntry)));
    if (!entry)
        return false;
    entry->socket = record->socketHandle;
    record->worker = entry;
    FvLockEnter(&workerLock);
    entry->next = workers;
    workers = entry;
    ++workersServing;
    FvLockLeave(&workerLock);

    FvHandle thread = FvThreadCreate(ConnectionWorker, record);
    if (!thread) {
        FvLockEnter(&workerLock);
        WorkerUnlink(entry);
        --workersServing;
        FvLockLeave(&workerLock);
        ObexFree(entry);
        record->worker = nullptr;
        return false;
    }
    FvThreadSetPriority(thread, WorkerPriority);
    // The worker may already have ended; its entry is reaped once this is set.
    FvLockEnter(&workerLock);
    entry->thread = thread;
    FvLockLeave(&workerLock);
    return true;
}

void WorkerLeave(ConnectionRecord* record) {
    if (!record->worker)
        return;
    FvLockEnter(&workerLock);
    record->worker->socket = FvInvalidSocket;
    --workersServing;
    FvLockLeave(&workerLock);
    record->worker = nullptr;
    // Workers that ended before this one are released now rather than at the
    // next accept, which may never come: an ended thread keeps its stack until
    // its handle is closed. This worker's own entry waits for the next reap.
    WorkersReap();
}

void WorkersEnd() {
    // Closing a socket wakes the worker's blocked receive, which then ends
    // the connection. The worker's own close later fails harmlessly: the
    // platform never hands out a socket value twice. Only sockets that their
    // workers have not closed yet are touched.
    FvLockEnter(&workerLock);
    for (WorkerEntry* entry = workers; entry; entry = entry->next) {
        if (entry->socket != FvInvalidSocket) {
            FvSocketClose(entry->socket);
            entry->socket = FvInvalidSocket;
        }
    }
    FvLockLeave(&workerLock);

    for (;;) {
        FvLockEnter(&workerLock);
        WorkerEntry* entry = workers;
        if (entry)
            workers = entry->next;
        FvLockLeave(&workerLock);
        if (!entry)
            return;
        if (entry->thread) {
            FvWaitForSingle(entry->thread, FvInfinite);
            FvCloseHandle(entry->thread);
        }
        ObexFree(entry);
    }
}
