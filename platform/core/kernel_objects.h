// Waitable kernel objects: events and threads. Every waitable shares one
// lock and one condition variable, so a wait on several objects needs no
// registration with each of them: a signal wakes every waiter, and each
// waiter looks again at the objects it waits for.
#pragma once

#include <pthread.h>

#include <memory>
#include <string>

#include "handles.h"

// Taken around every read and write of a waitable's signal state.
void WaitLockEnter();
void WaitLockLeave();
// Wakes every waiter; call with the wait lock held.
void WaitBroadcast();
// Sleeps until a broadcast or until deadline (CLOCK_MONOTONIC; none when
// null); call with the wait lock held. False once the deadline has passed.
bool WaitSleep(const timespec* deadline);

struct WaitableObject : HandleObject {
    WaitableObject(HandleKind k, bool manual, bool initial) : HandleObject(k), manualReset(manual), signalled(initial) {}
    const bool manualReset;  // false: a wait that reports the object consumes its signal
    bool signalled;          // guarded by the wait lock
};

// The waitable behind a handle of a waitable kind; none for other handles.
std::shared_ptr<WaitableObject> WaitableGet(FvHandle handle);

struct EventObject : WaitableObject {
    EventObject(bool manual, bool initial, std::u16string n)
        : WaitableObject(HandleKind::Event, manual, initial), name(std::move(n)) {}
    const std::u16string name;  // empty for an unnamed event
};

// Signals an event that the caller holds (the socket poller keeps the
// event of a selection this way, independent of its handle).
void EventSignal(WaitableObject& event);

struct ThreadObject : WaitableObject {
    ThreadObject() : WaitableObject(HandleKind::Thread, true, false) {}
    ~ThreadObject() override;
    pthread_t thread;   // valid until the thread has ended (it then detaches itself)
    bool started = false;
    bool detached = false;  // the thread has let its resources go; guarded by the wait lock
    uint32_t exitCode = 0;  // the routine's result, guarded by the wait lock
};
