// Events, unnamed and named. Names are private to the process: a table maps
// each name to its event for as long as some handle keeps the event alive.
#include <pthread.h>

#include <map>
#include <new>
#include <string>

#include "kernel_objects.h"

namespace {

// Guards the table and its pointer, and makes looking up a name and adding it one step, so two
// threads cannot both create the same event.
pthread_mutex_t namesLock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::u16string, std::weak_ptr<EventObject>>* names = nullptr;  // made on first use

// The live event of that name; call with namesLock held.
std::shared_ptr<EventObject> NamedEventFind(const std::u16string& name) {
    if (names == nullptr) {
        return nullptr;
    }
    auto found = names->find(name);
    if (found == names->end()) {
        return nullptr;
    }
    // The table holds weak pointers, so a name alone keeps no event alive; a successful lock()
    // holds it for the caller.
    std::shared_ptr<EventObject> event = found->second.lock();
    if (!event) {
        names->erase(found);  // every handle of it was closed
    }
    return event;
}

// The cast checks nothing itself and relies on HandleGet matching the kind; a null result stays
// null.
std::shared_ptr<EventObject> EventGet(FvHandle handle) {
    return std::static_pointer_cast<EventObject>(HandleGet(handle, HandleKind::Event));
}

}  // namespace

// Flag and broadcast share one hold of the wait lock, so a thread that tests the flag under that
// lock before sleeping cannot miss the change.
void EventSignal(WaitableObject& event) {
    WaitLockEnter();
    event.signalled = true;
    WaitBroadcast();
    WaitLockLeave();
}

// An unnamed event never enters the table. For a name already in use, manualReset and initialState
// are ignored.
FvHandle FvEventCreate(int manualReset, int initialState, const char16_t* name) {
    if (name == nullptr || name[0] == u'\0') {
        std::shared_ptr<EventObject> event(new (std::nothrow) EventObject(manualReset != 0, initialState != 0, u""));
        FvHandle handle = HandleAdd(event);
        if (handle == 0) {
            FvSetLastError(FvErrorNotEnoughMemory);
        }
        return handle;
    }

    std::u16string key(name);
    pthread_mutex_lock(&namesLock);
    uint32_t error = FvErrorSuccess;
    std::shared_ptr<EventObject> event = NamedEventFind(key);
    if (event) {
        error = FvErrorAlreadyExists;  // the existing event, its state untouched
    } else {
        if (names == nullptr) {
            names = new (std::nothrow) std::map<std::u16string, std::weak_ptr<EventObject>>();
        }
        if (names != nullptr) {
            event.reset(new (std::nothrow) EventObject(manualReset != 0, initialState != 0, key));
            if (event) {
                (*names)[key] = event;
            }
        }
    }
    // If no handle is made for a new event, it dies with the local pointer on return, and the next
    // lookup of its name erases the expired entry.
    FvHandle handle = HandleAdd(event);
    pthread_mutex_unlock(&namesLock);
    // Set on success too, since a valid handle alone does not tell a new event from an existing
    // one.
    FvSetLastError(handle == 0 ? FvErrorNotEnoughMemory : error);
    return handle;
}

FvHandle FvEventOpen(uint32_t /*access*/, int /*inherit*/, const char16_t* name) {
    if (name == nullptr || name[0] == u'\0') {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    pthread_mutex_lock(&namesLock);
    std::shared_ptr<EventObject> event = NamedEventFind(std::u16string(name));
    FvHandle handle = event ? HandleAdd(event) : 0;
    pthread_mutex_unlock(&namesLock);
    // A null event means the name was not found; an event without a handle means HandleAdd failed.
    if (!event) {
        FvSetLastError(FvErrorFileNotFound);
    } else if (handle == 0) {
        FvSetLastError(FvErrorNotEnoughMemory);
    }
    return handle;
}

int FvEventSet(FvHandle handle) {
    std::shared_ptr<EventObject> event = EventGet(handle);
    if (!event) {
        FvSetLastError(FvErrorInvalidHandle);
        return 0;
    }
    EventSignal(*event);
    return 1;
}

int FvEventReset(FvHandle handle) {
    std::shared_ptr<EventObject> event = EventGet(handle);
    if (!event) {
        FvSetLastError(FvErrorInvalidHandle);
        return 0;
    }
    // Clearing the flag releases no waiter, so there is no broadcast.
    WaitLockEnter();
    event->signalled = false;
    WaitLockLeave();
    return 1;
}
