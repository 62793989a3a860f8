// The table behind FvHandle values: every kernel object of this library
// (event, thread, named mutex, device) lives here from its creation until
// FvCloseHandle. Objects are shared so that a close during a wait is safe.
#pragma once

#include <memory>

#include "fvplatform.h"

enum class HandleKind {
    Event,
    Thread,
    Mutex,
    Device,
};

struct HandleObject {
    explicit HandleObject(HandleKind k) : kind(k) {}
    virtual ~HandleObject() = default;
    const HandleKind kind;
};

// Adds an object and returns its new handle (never 0 or FvInvalidHandle);
// 0 when the table is full.
FvHandle HandleAdd(std::shared_ptr<HandleObject> object);
// The object behind a handle, when it is of that kind; none otherwise.
std::shared_ptr<HandleObject> HandleGet(FvHandle handle, HandleKind kind);
// Any kind, for FvCloseHandle and waits.
std::shared_ptr<HandleObject> HandleGetAny(FvHandle handle);
// Removes the handle; the object goes when its last user lets it go.
std::shared_ptr<HandleObject> HandleRemove(FvHandle handle);
