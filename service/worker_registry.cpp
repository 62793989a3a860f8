// A list of live workers under its own lock. An entry outlives its record:
// the record goes when the worker ends, the entry when its thread handle
// shows that the thread has left this library's code.
#include "worker_registry.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "connection_report.h"
#include "fvobexsvc_control.h"

#include "obex_heap.h"

struct WorkerEntry {
    FvHandle thread;     // the worker's thread; 0 until it is started
    FvSocket socket;     // its connection's socket; FvInvalidSocket once the worker closes it
    WorkerEntry* next;
    // What the status and the log tell. The worker writes the counts
    // (atomically: the status reads them from another thread) and, under
    // workerLock, the activity; the rest is set before the thread starts.
    uint32_t id;
    uint64_t startedMs;               // monotonic clock
    char peer[64];                    // "tcp 127.0.0.1:41234"
    uint64_t received;                // bytes from the peer
    uint64_t sent;                    // bytes to the peer
    uint64_t objectBytes;             // of the transfer in progress
    uint64_t objectSize;
    bool busy;                        // a transfer is in progress; the worker's own
    char activity[WorkerActivityRoom];  // under workerLock; empty: idle
};

namespace {

FvCriticalSection workerLock;
WorkerEntry* workers;  // newest first
uint32_t workersServing;  // started and not yet left; under workerLock
std::atomic<uint32_t> workersRefused;  // connections refused since the library was loaded
std::atomic<uint32_t> workersNumbered;  // connections accepted since the library was loaded

uint64_t NowMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

uint64_t CountRead(const uint64_t& count) {
    return std::atomic_ref<const uint64_t>(count).load(std::memory_order_relaxed);
}

void CountWrite(uint64_t& count, uint64_t value) {
    std::atomic_ref<uint64_t>(count).store(value, std::memory_order_relaxed);
}

// Names who came, once the entry knows them.
void WorkerArrivalLog(WorkerEntry* entry, FvSocket socket) {
    entry->id = workersNumbered.fetch_add(1) + 1;
    entry->startedMs = NowMs();
    if (!FvSocketAddressText(socket, FvAddressPeer, entry->peer, sizeof(entry->peer)))
        strcpy(entry->peer, "unknown peer");
    char local[64];
    if (!FvSocketAddressText(socket, FvAddressLocal, local, sizeof(local)))
        strcpy(local, "?");
    FvLog(FvLogInfo, "connection %u from %s on %s", entry->id, entry->peer, local);
}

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
        FvLog(FvLogWarning, "refused a connection: %u connections are served already (FVO_MAX_CONNECTIONS)", most);
    else
        FvLog(FvLogDebug, "refused a connection: %u connections are served already", most);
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
    WorkerArrivalLog(entry, record->socketHandle);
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
    ConnectionReportEnd(record);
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

uint32_t WorkerId(const WorkerEntry* entry) {
    return entry->id;
}

void WorkerBytesAdd(WorkerEntry* entry, uint32_t received, uint32_t sent) {
    CountWrite(entry->received, CountRead(entry->received) + received);
    CountWrite(entry->sent, CountRead(entry->sent) + sent);
}

bool WorkerBusy(const WorkerEntry* entry) {
    return entry->busy;
}

void WorkerActivitySet(WorkerEntry* entry, const char* text) {
    entry->busy = text != nullptr;
    FvLockEnter(&workerLock);
    snprintf(entry->activity, sizeof(entry->activity), "%s", text ? text : "");
    FvLockLeave(&workerLock);
    if (!text)
        WorkerProgressSet(entry, 0, 0);
}

void WorkerProgressSet(WorkerEntry* entry, uint64_t bytes, uint64_t size) {
    CountWrite(entry->objectBytes, bytes);
    CountWrite(entry->objectSize, size);
}

void WorkerEndDescribe(const WorkerEntry* entry, char* out, size_t room, size_t* used) {
    const uint64_t lasted = NowMs() - entry->startedMs;
    int written = snprintf(out + *used, room - *used, "connection %u closed after %llu.%01llu s: received %llu bytes, sent %llu bytes",
                           entry->id, static_cast<unsigned long long>(lasted / 1000),
                           static_cast<unsigned long long>(lasted % 1000 / 100),
                           static_cast<unsigned long long>(CountRead(entry->received)),
                           static_cast<unsigned long long>(CountRead(entry->sent)));
    if (written > 0)
        *used += size_t(written) < room - *used ? size_t(written) : room - *used - 1;
}

uint32_t WorkersDescribe(uint8_t* output, uint32_t room) {
    if (room < sizeof(ServiceConnectionsHead))
        return 0;
    ServiceConnectionsHead head = {};
    head.most = ConnectionSettingRead("FVO_MAX_CONNECTIONS", WorkersMostDefault);
    head.refused = workersRefused.load();
    uint32_t used = sizeof(head);
    const uint64_t now = NowMs();
    FvLockEnter(&workerLock);
    for (WorkerEntry* entry = workers; entry; entry = entry->next) {
        if (entry->socket == FvInvalidSocket)
            continue;  // ended: only its thread is still being waited for
        ++head.connections;
        if (room - used < sizeof(ServiceConnectionInfo))
            continue;
        ServiceConnectionInfo info = {};
        info.id = entry->id;
        info.seconds = uint32_t((now - entry->startedMs) / 1000);
        info.received = CountRead(entry->received);
        info.sent = CountRead(entry->sent);
        info.objectBytes = CountRead(entry->objectBytes);
        info.objectSize = CountRead(entry->objectSize);
        snprintf(info.peer, sizeof(info.peer), "%s", entry->peer);
        snprintf(info.activity, sizeof(info.activity), "%s", entry->activity);
        memcpy(output + used, &info, sizeof(info));
        used += sizeof(info);
        ++head.listed;
    }
    FvLockLeave(&workerLock);
    memcpy(output, &head, sizeof(head));
    return used;
}
