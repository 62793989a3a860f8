// Threads. A thread runs a routine with one argument; its handle becomes
// signalled when the routine has returned, and stays so.
#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <new>
#include <utility>

#include "kernel_objects.h"

namespace {

constexpr int NormalPriority = 248;  // this value and every lower priority run under normal scheduling
constexpr int LowestPriority = 255;

struct ThreadStart {
    std::shared_ptr<ThreadObject> object;  // keeps the object alive until the thread has signalled it
    FvThreadRoutine routine;
    void* argument;
};

void* ThreadTrampoline(void* raw) {
    ThreadStart* start = static_cast<ThreadStart*>(raw);
    uint32_t exitCode = start->routine(start->argument);
    std::shared_ptr<ThreadObject> object = std::move(start->object);
    delete start;
    WaitLockEnter();
    object->exitCode = exitCode;
    object->signalled = true;
    // An ended thread gives back its stack now, not when its handle closes:
    // a service may keep handles of many ended workers for a while.
    pthread_detach(pthread_self());
    object->detached = true;
    WaitBroadcast();
    WaitLockLeave();
    // The routine's code is not touched after this point, so a library that
    // waits for the handle may be unloaded at once.
    return nullptr;
}

std::shared_ptr<ThreadObject> ThreadGet(FvHandle handle) {
    return std::static_pointer_cast<ThreadObject>(HandleGet(handle, HandleKind::Thread));
}

}  // namespace

ThreadObject::~ThreadObject() {
    if (started && !detached) {
        pthread_detach(thread);
    }
}

FvHandle FvThreadCreate(FvThreadRoutine routine, void* argument) {
    if (routine == nullptr) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    std::shared_ptr<ThreadObject> object(new (std::nothrow) ThreadObject());
    ThreadStart* start = new (std::nothrow) ThreadStart{object, routine, argument};
    if (!object || start == nullptr) {
        delete start;
        FvSetLastError(FvErrorNotEnoughMemory);
        return 0;
    }
    FvHandle handle = HandleAdd(object);
    if (handle == 0) {
        delete start;
        FvSetLastError(FvErrorNotEnoughMemory);
        return 0;
    }
    // started is written before the thread exists and read only by the
    // destructor, which runs after the last reference has gone.
    object->started = true;
    int failure = pthread_create(&object->thread, nullptr, ThreadTrampoline, start);
    if (failure != 0) {
        object->started = false;
        delete start;
        HandleRemove(handle);
        FvSetLastError(FvErrorNotEnoughMemory);
        return 0;
    }
    return handle;
}

int FvThreadSetPriority(FvHandle handle, int priority) {
    std::shared_ptr<ThreadObject> object = ThreadGet(handle);
    if (!object) {
        FvSetLastError(FvErrorInvalidHandle);
        return 0;
    }
    if (priority < 0 || priority > LowestPriority) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    sched_param parameters{};
    int policy = SCHED_OTHER;
    if (priority < NormalPriority) {
        // Spread 0..247 over the real-time range, 0 the highest.
        int low = sched_get_priority_min(SCHED_RR);
        int high = sched_get_priority_max(SCHED_RR);
        policy = SCHED_RR;
        parameters.sched_priority = low + (NormalPriority - 1 - priority) * (high - low) / (NormalPriority - 1);
    }
    // A process without the right to raise priorities keeps the thread at
    // normal scheduling. The wait lock keeps the thread from detaching (and
    // its pthread_t from going stale) meanwhile; an ended one has nothing
    // to change.
    WaitLockEnter();
    if (!object->detached)
        pthread_setschedparam(object->thread, policy, &parameters);
    WaitLockLeave();
    return 1;
}

int FvThreadGetExitCode(FvHandle handle, uint32_t* exitCode) {
    std::shared_ptr<ThreadObject> object = ThreadGet(handle);
    if (!object) {
        FvSetLastError(FvErrorInvalidHandle);
        return 0;
    }
    if (exitCode == nullptr) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    WaitLockEnter();
    uint32_t code = object->signalled ? object->exitCode : 0;
    WaitLockLeave();
    *exitCode = code;
    return 1;
}
