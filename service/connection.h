// One accepted connection: its OBEX session, its socket and the buffer that
// the request being read is gathered in, served by a worker thread of its own.
//
// Call order: ConnectionCreate in the accept step; WorkerStart (worker
// registry) runs ConnectionWorker on a new thread, which owns the record from
// then on and ends with ConnectionDestroy.
#pragma once

#include <cstdint>

#include "fvplatform.h"
#include "obex_session.h"

constexpr uint32_t ConnectionBufferSize = 16384;  // largest packet read; the session's bufferSize
constexpr uint32_t ObexPacketHeader = 3;          // opcode, 16-bit big-endian length (the whole packet)
// Once the first byte of a packet has come, the rest must come within this
// many milliseconds, or the connection ends; between packets a link may stay
// idle without limit. FVO_PACKET_TIMEOUT_MS sets another bound.
constexpr uint32_t ConnectionPacketTimeoutMs = 60000;

struct WorkerEntry;

struct ConnectionRecord {
    ObexSession* obexSession;                      // owned
    FvSocket socketHandle;                         // owned; FvInvalidSocket when none
    // The request being read, from its opcode on, then whatever came after it.
    uint8_t receiveBuffer[ConnectionBufferSize];
    WorkerEntry* worker;                           // this connection's entry in the worker registry
    uint32_t packetTimeout;                        // ms the rest of a started packet may take
    uint32_t receiveTimeout;                       // ms a receive waits, as set on the socket
};

// The root folder of every session; a constant, never freed.
extern const char16_t ServiceRootFolder[];

// The positive decimal number that the environment variable holds, else
// fallback: the limits that an administrator may set for the host.
uint32_t ConnectionSettingRead(const char* variable, uint32_t fallback);
// A new record with its session, or none when memory runs out. Never closes
// the socket.
ConnectionRecord* ConnectionCreate(FvSocket socket, const char16_t* rootFolder);
// Destroys the session, closes the socket, frees the record.
void ConnectionDestroy(ConnectionRecord* record);
// Thread routine: serves the connection until the peer closes it, a receive
// fails or a started packet stays incomplete for the packet time-out, then
// destroys the record. Returns 0.
uint32_t ConnectionWorker(void* argument);
