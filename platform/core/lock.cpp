// Locks: recursive mutexes, so that a thread that holds a lock may take it
// again, as callers of a critical section expect.
#include <pthread.h>

#include "fvplatform.h"

void FvLockInit(FvCriticalSection* lock) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void FvLockDelete(FvCriticalSection* lock) {
    pthread_mutex_destroy(&lock->mutex);
}

void FvLockEnter(FvCriticalSection* lock) {
    pthread_mutex_lock(&lock->mutex);
}

void FvLockLeave(FvCriticalSection* lock) {
    pthread_mutex_unlock(&lock->mutex);
}
