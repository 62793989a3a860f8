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

// Room of a worker's activity text ("get \"/Docs/a.txt\"").
constexpr uint32_t WorkerActivityRoom = 192;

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

// What the log and the host's status tell of a worker; each on the worker's
// own thread, except WorkersDescribe.
// The connection's number since the library was loaded, for the log.
uint32_t WorkerId(const WorkerEntry* entry);
// Adds the bytes of one exchange to the connection's counts.
void WorkerBytesAdd(WorkerEntry* entry, uint32_t received, uint32_t sent);
// The transfer in progress: its text (none: idle), then its bytes so far
// and its size (0 when not known).
bool WorkerBusy(const WorkerEntry* entry);
void WorkerActivitySet(WorkerEntry* entry, const char* text);
void WorkerProgressSet(WorkerEntry* entry, uint64_t bytes, uint64_t size);
// "connection 3 closed after 2.1 s: received N bytes, sent M bytes",
// appended to out at *used.
void WorkerEndDescribe(const WorkerEntry* entry, char* out, size_t room, size_t* used);
// CtlConnections: the head and one record per live connection, as many as
// fit into room bytes; the bytes written, or 0 when not even the head fits.
uint32_t WorkersDescribe(uint8_t* output, uint32_t room);
