// The objects behind FvSocket values. Socket values count up from 1 and are
// never reused; every call holds a reference to its object, so a close in
// another thread wakes that call (shutdown) without the descriptor being
// closed, and perhaps reused, under it. The descriptor is closed when the
// last reference goes.
#pragma once

#include <atomic>
#include <memory>

#include "fvplatform.h"
#include "kernel_objects.h"
#include "transport.h"

struct SocketObject {
    explicit SocketObject(int descriptor, Transport kind) : fd(descriptor), transport(kind) {}
    ~SocketObject();
    const int fd;
    const Transport transport;
    FvSocket id = 0;                              // the caller's value; the poller's key
    std::atomic<bool> closed{false};              // out of the table: no new call may use it
    // The rest is guarded by the socket lock.
    bool bound = false;                           // listen needs a bind first
    bool listening = false;
    std::shared_ptr<WaitableObject> selectEvent;  // signalled on a pending connection; none when not selected
    bool inPoller = false;                        // registered with the poller (armed or spent)
    bool authenticate = false;                    // the security options as last asked; an accepted
                                                  // RFCOMM socket must meet authenticate
    bool encrypt = false;
};

// The lock of the socket table and of every socket's guarded fields.
void SocketLockEnter();
void SocketLockLeave();

// The socket behind a value, or none (last error FvWsaENotSocket).
std::shared_ptr<SocketObject> SocketGet(FvSocket socket);
// The event of a socket's selection, with the socket lock held; none when
// the socket is closed or not selected.
std::shared_ptr<WaitableObject> SocketSelectedEventLocked(FvSocket socket);

// Event selection (socket_events.cpp); all with the socket lock held.
// Arms the poller for a listening, selected socket: it signals the event
// once when a connection is pending, and again only after the next arm.
void SocketSelectArmLocked(SocketObject& socket);
// Takes the socket off the poller.
void SocketSelectDropLocked(SocketObject& socket);
