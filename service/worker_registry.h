// The connection workers alive now. The service library may be unloaded
// while connections are still served; the unload routine then shuts their
// sockets down, so that every blocked receive returns, and waits until each
// worker thread has ended before the library's code goes away.
#pragma once

#include "connection.h"

constexpr int WorkerPriority = 248;  // on the platform's 256-level scale
// Connections served at once unless FVO_MAX_CONNECTIONS says otherwise: more
// than a Bluetooth adapter ever carries, few enough that a flood of
// connections cannot exhaust threads and memory.
constexpr uint32_t WorkersMostDefault = 64;

void WorkerRegistryInit();
void WorkerRegistryDelete();

// Starts ConnectionWorker on a new thread with the record, which the thread
// then owns. False when the thread cannot be started: the record is still
// the caller's.
bool WorkerStart(ConnectionRecord* record);
// Whether one more connection may be served now. False, and the refusal
// counted, when as many workers as allowed serve connections already; the
// accept step then closes the new connection at once.
bool WorkerAdmit();
// Called by the worker just before it closes its socket; releases the
// entries of workers that have ended meanwhile.
void WorkerLeave(ConnectionRecord* record);
// Ends every worker and waits for their threads. Only when no server thread
// runs, as nothing may start workers meanwhile.
void WorkersEnd();
