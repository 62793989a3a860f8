// The connection record and the worker's framing loop: read one OBEX packet,
// hand it to the engine, send the response in one piece, repeat.
#include "connection.h"

#include "obex_heap.h"
#include "worker_registry.h"

const char16_t ServiceRootFolder[] = u"\\";

namespace {

// Receives into buffer until position reaches end. False when the peer has
// closed the link or a receive fails first.
bool ConnectionReceive(FvSocket socket, uint8_t* buffer, uint32_t position, uint32_t end) {
    while (position < end) {
        int received = FvSocketRecv(socket, buffer + position, int(end - position), 0);
        if (received <= 0)
            return false;
        position += uint32_t(received);
    }
    return true;
}

}  // namespace

ConnectionRecord* ConnectionCreate(FvSocket socket, const char16_t* rootFolder) {
    auto* record = static_cast<ConnectionRecord*>(ObexAllocZero(sizeof(ConnectionRecord)));
    if (!record)
        return nullptr;
    if (ObexSessionCreate(&record->obexSession, rootFolder, ConnectionBufferSize) != OsOk) {
        ObexFree(record);
        return nullptr;
    }
    record->socketHandle = socket;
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
    for (;;) {
        if (!ConnectionReceive(record->socketHandle, buffer, 0, ObexPacketHeader))
            break;
        // Only the length field is read here; everything else is the engine's.
        uint32_t length = uint32_t(buffer[1]) << 8 | buffer[2];
        // A longer packet is cut: its remaining bytes are read as the next
        // packet's header. Lengths 0 to 3 are handed on with the header alone.
        if (length > ConnectionBufferSize)
            length = ConnectionBufferSize;
        if (length > ObexPacketHeader && !ConnectionReceive(record->socketHandle, buffer, ObexPacketHeader, length))
            break;  // an incomplete packet gets no response
        const uint8_t* response = nullptr;
        uint32_t responseLength = 0;
        ObexHandleRequest(record->obexSession, buffer, length, &response, &responseLength);
        // A failed send shows at the next receive.
        FvSocketSend(record->socketHandle, response, int(responseLength), 0);
    }
    WorkerLeave(record);
    ConnectionDestroy(record);
    return 0;
}
