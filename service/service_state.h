// The state that the entry points share with the server thread, and the
// procedures that start and stop the server.
//
// serviceLock serialises start, stop and status. The server thread never
// takes it: a stop holds it while it waits for that thread to end.
#pragma once

#include <atomic>
#include <cstdint>

#include "fvplatform.h"

extern FvCriticalSection serviceLock;  // made at load, deleted at unload
extern std::atomic<uint32_t> running;  // 1 from the registered record to the next stop
extern FvHandle stopEvent;             // unnamed, auto-reset; none while stopped
extern FvHandle serverThread;          // none while stopped

// Both with serviceLock held.
// Creates the server thread when "Enabled" is stored non-zero. 1 when a
// thread was created, else 0. A server thread already recorded is never
// doubled: one that still runs (starting or listening) is left alone, one
// that ended on its own is released first.
uint32_t ServiceStart();
// Signals the server thread, waits for it and releases its handles; running
// becomes 0. Returns 1.
uint32_t ServiceStop();
