// Waits on events and threads. One lock and one condition variable serve
// every waitable: a signal broadcasts, and each waiter checks its own list.
#include <errno.h>
#include <time.h>

#include <memory>

#include "kernel_objects.h"

namespace {

constexpr uint32_t MaxWaitObjects = 64;

pthread_mutex_t waitLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t waitCondition;
pthread_once_t waitConditionOnce = PTHREAD_ONCE_INIT;

void WaitConditionInit() {
    // Deadlines are measured on the monotonic clock, so that a change of
    // the wall clock neither shortens nor lengthens a time-out.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&waitCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

timespec DeadlineAfter(uint32_t timeoutMs) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

void WaitLockEnter() {
    pthread_once(&waitConditionOnce, WaitConditionInit);
    pthread_mutex_lock(&waitLock);
}

void WaitLockLeave() {
    pthread_mutex_unlock(&waitLock);
}

void WaitBroadcast() {
    pthread_cond_broadcast(&waitCondition);
}

bool WaitSleep(const timespec* deadline) {
    if (deadline == nullptr) {
        pthread_cond_wait(&waitCondition, &waitLock);
        return true;
    }
    return pthread_cond_timedwait(&waitCondition, &waitLock, deadline) != ETIMEDOUT;
}

std::shared_ptr<WaitableObject> WaitableGet(FvHandle handle) {
    std::shared_ptr<HandleObject> object = HandleGetAny(handle);
    if (!object || (object->kind != HandleKind::Event && object->kind != HandleKind::Thread)) {
        return nullptr;
    }
    return std::static_pointer_cast<WaitableObject>(object);
}

uint32_t FvWaitForMultiple(uint32_t count, const FvHandle* handles, uint32_t timeoutMs) {
    if (count == 0 || count > MaxWaitObjects || handles == nullptr) {
        FvSetLastError(FvErrorInvalidParameter);
        return FvWaitFailed;
    }
    // The wait holds its own references: a handle closed meanwhile does not
    // take the object away under it.
    std::shared_ptr<WaitableObject> objects[MaxWaitObjects];
    for (uint32_t i = 0; i < count; i++) {
        objects[i] = WaitableGet(handles[i]);
        if (!objects[i]) {
            FvSetLastError(FvErrorInvalidHandle);
            return FvWaitFailed;
        }
    }
    timespec deadline;
    if (timeoutMs != FvInfinite) {
        deadline = DeadlineAfter(timeoutMs);
    }
    const timespec* until = timeoutMs == FvInfinite ? nullptr : &deadline;

    uint32_t result = FvWaitTimeout;
    WaitLockEnter();
    for (;;) {
        for (uint32_t i = 0; i < count; i++) {
            if (objects[i]->signalled) {
                if (!objects[i]->manualReset) {
                    objects[i]->signalled = false;
                }
                result = i;
                break;
            }
        }
        if (result != FvWaitTimeout || !WaitSleep(until)) {
            break;
        }
    }
    WaitLockLeave();
    return result;
}

uint32_t FvWaitForSingle(FvHandle handle, uint32_t timeoutMs) {
    return FvWaitForMultiple(1, &handle, timeoutMs);
}
