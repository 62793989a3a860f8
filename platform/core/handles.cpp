// The handle table. Handle values count up from 1 and are never reused, so
// a handle that was closed can never reach an object made later.
#include "handles.h"

#include <pthread.h>

#include <new>
#include <unordered_map>
#include <utility>

namespace {

pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
std::unordered_map<FvHandle, std::shared_ptr<HandleObject>>* table = nullptr;  // made on first use
FvHandle nextHandle = 1;

}  // namespace

FvHandle HandleAdd(std::shared_ptr<HandleObject> object) {
    if (!object) {
        return 0;
    }
    FvHandle handle = 0;
    pthread_mutex_lock(&tableLock);
    if (table == nullptr) {
        table = new (std::nothrow) std::unordered_map<FvHandle, std::shared_ptr<HandleObject>>();
    }
    if (table != nullptr && nextHandle < INTPTR_MAX) {
        handle = nextHandle++;
        table->emplace(handle, std::move(object));
    }
    pthread_mutex_unlock(&tableLock);
    return handle;
}

std::shared_ptr<HandleObject> HandleGetAny(FvHandle handle) {
    std::shared_ptr<HandleObject> object;
    pthread_mutex_lock(&tableLock);
    if (table != nullptr) {
        auto found = table->find(handle);
        if (found != table->end()) {
            object = found->second;
        }
    }
    pthread_mutex_unlock(&tableLock);
    return object;
}

std::shared_ptr<HandleObject> HandleGet(FvHandle handle, HandleKind kind) {
    std::shared_ptr<HandleObject> object = HandleGetAny(handle);
    if (object && object->kind != kind) {
        object.reset();
    }
    return object;
}

std::shared_ptr<HandleObject> HandleRemove(FvHandle handle) {
    std::shared_ptr<HandleObject> object;
    pthread_mutex_lock(&tableLock);
    if (table != nullptr) {
        auto found = table->find(handle);
        if (found != table->end()) {
            object = std::move(found->second);
            table->erase(found);
        }
    }
    pthread_mutex_unlock(&tableLock);
    // The caller drops the object outside the table lock: a destructor may
    // take locks of its own.
    return object;
}

int FvCloseHandle(FvHandle handle) {
    std::shared_ptr<HandleObject> object = HandleRemove(handle);
    if (!object) {
        FvSetLastError(FvErrorInvalidHandle);
        return 0;
    }
    return 1;
}
