// The connection record and the worker's framing loop: read one OBEX packet,
// hand it to the engine, send the response in one piece, repeat.
#include "connection.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "connection_report.h"
#include "obex_heap.h"
#include "worker_registry.h"

const char16_t ServiceRootFolder[] = u"\\";

namespace {

using Clock = std::chrono::steady_clock;

// A receive time-out shorter than the one in force by less than this is not
// set: a packet that arrives in several pieces costs no extra calls, and the
// bound is kept to within this.
constexpr uint32_t TimeoutSlackMs = 100;

void ConnectionTimeoutSet(ConnectionRecord* record, uint32_t milliseconds) {
    // A platform that cannot time receives out still serves; only the bound is lost.
    if (FvSocketSetOption(record->socketHandle, FvSolSocket, FvSoRcvTimeo, &milliseconds, sizeof(milliseconds)) == 0)
        record->receiveTimeout = milliseconds;
}

// The end of a started packet's time-out. The clock is read only when the
// packet needs a receive after its first: the requests of a download come
// whole in the first receive, and where the clock has no fast user-space
// path (a virtual machine's) each read is a system call on every packet.
// The time-out then starts at that second receive rather than when the
// first bytes came: only the framing code runs in between.
struct PacketDeadline {
    Clock::time_point at;
    bool known;  // at is set
};

// Shortens the receive time-out to what is left before the deadline; false
// when nothing is left.
bool ConnectionTimeoutBefore(ConnectionRecord* record, PacketDeadline* deadline) {
    const Clock::time_point now = Clock::now();
    if (!deadline->known) {
        deadline->at = now + std::chrono::milliseconds(record->packetTimeout);
        deadline->known = true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline->at - now).count();
    if (left <= 0)
        return false;
    if (uint64_t(left) + TimeoutSlackMs < record->receiveTimeout)
        ConnectionTimeoutSet(record, uint32_t(left));
    return true;
}

// Receives into buffer until position reaches end, before the deadline.
// False when the peer has closed the link, a receive fails or time runs out.
bool ConnectionReceive(ConnectionRecord* record, uint8_t* buffer, uint32_t position, uint32_t end,
                       PacketDeadline* deadline) {
    while (position < end) {
        if (!ConnectionTimeoutBefore(record, deadline))
            return false;
        int received = FvSocketRecv(record->socketHandle, buffer + position, int(end - position), 0);
        if (received <= 0)
            return false;
        position += uint32_t(received);
    }
    return true;
}

// Reads and drops count bytes before the deadline, the buffer serving as
// scratch; false as ConnectionReceive.
bool ConnectionSkip(ConnectionRecord* record, uint32_t count, PacketDeadline* deadline) {
    while (count > 0) {
        uint32_t piece = count < ConnectionBufferSize ? count : ConnectionBufferSize;
        if (!ConnectionReceive(record, record->receiveBuffer, 0, piece, deadline))
            return false;
        count -= piece;
    }
    return true;
}

// Waits, without limit, for the first bytes of the next packet and takes
// as many as have come, up to the buffer's end: a request usually arrives
// whole, and is then read in this one receive, with no clock read and no
// second call. The count received, or 0 when the link has ended.
uint32_t ConnectionAwaitPacket(ConnectionRecord* record) {
    for (;;) {
        int received = FvSocketRecv(record->socketHandle, record->receiveBuffer, int(ConnectionBufferSize), 0);
        if (received > 0)
            return uint32_t(received);
        // A time-out between packets only means an idle link.
        if (received == 0 || FvGetLastError() != FvWsaETimedOut)
            return 0;
    }
}

}  // namespace

uint32_t ConnectionSettingRead(const char* variable, uint32_t fallback) {
    const char* text = getenv(variable);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > 0x7FFFFFFF)
        return fallback;
    return uint32_t(value);
}

ConnectionRecord* ConnectionCreate(FvSocket socket, const char16_t* rootFolder) {
    auto* record = static_cast<ConnectionRecord*>(ObexAllocZero(sizeof(ConnectionRecord)));
    if (!record)
        return nullptr;
    if (ObexSessionCreate(&record->obexSession, rootFolder, ConnectionBufferSize) != OsOk) {
        ObexFree(record);
        return nullptr;
    }
    record->socketHandle = socket;
    record->packetTimeout = ConnectionSettingRead("FVO_PACKET_TIMEOUT_MS", ConnectionPacketTimeoutMs);
    return record;
}

void ConnectionDestroy(ConnectionRecord* record) {
    if (record->obexSession)
        ObexSessionDestroy(record->obexSession);
    if (record->socketHandle != FvInvalidSocket)
        FvSocketClose(record->socketHandle);
    ObexFree(record);
}

uint32_t ConnectionWorker(void* argument) {
    auto* record = static_cast<ConnectionRecord*>(argument);
    uint8_t* buffer = record->receiveBuffer;
    // No receive waits longer than one packet time-out: inside a packet that
    // ends the connection, between packets the wait starts again.
    ConnectionTimeoutSet(record, record->packetTimeout);
    // Bytes received with the last packet beyond its end: the start of the
    // next one, from a peer that sends before it has its answer.
    uint32_t held = 0;
    for (;;) {
        uint32_t position = held;
        if (position == 0)
            position = ConnectionAwaitPacket(record);
        if (position == 0)
            break;
        PacketDeadline deadline{};
        if (!ConnectionReceive(record, buffer, position, ObexPacketHeader, &deadline))
            break;  // an incomplete packet gets no response
        if (position < ObexPacketHeader)
            position = ObexPacketHeader;
        // Only the length field is read here; everything else is the engine's.
        const uint32_t length = uint32_t(buffer[1]) << 8 | buffer[2];
        // Lengths 0 to 3 are handed on with the header alone; the next
        // packet starts after it.
        const uint32_t consumed = length > ObexPacketHeader ? length : ObexPacketHeader;
        const uint8_t* response = nullptr;
        uint32_t responseLength = 0;
        held = 0;
        if (length > ConnectionBufferSize) {
            // Longer than the peer was granted: the whole packet is read and
            // dropped, so that none of its bytes is taken for a request, and
            // the engine refuses it. What was received of it fits the
            // buffer, so the rest is read exactly and nothing of the next
            // packet with it.
            if (!ConnectionSkip(record, length - position, &deadline))
                break;
            ObexRefusePacket(record->obexSession, &response, &responseLength);
        } else {
            if (position < length && !ConnectionReceive(record, buffer, position, length, &deadline))
                break;
            ObexHandleRequest(record->obexSession, buffer, length, &response, &responseLength);
            if (position > consumed)
                held = position - consumed;
        }
        // A failed send shows at the next receive.
        FvSocketSend(record->socketHandle, response, int(responseLength), 0);
        if (held > 0)
            memmove(buffer, buffer + consumed, held);
        ConnectionReportRequest(record, consumed, responseLength);
        if (record->receiveTimeout != record->packetTimeout)
            ConnectionTimeoutSet(record, record->packetTimeout);
    }
    WorkerLeave(record);
    ConnectionDestroy(record);
    return 0;
}
