// The framing helpers of obex_wire.h.
#include "obex_wire.h"

#include <sys/socket.h>
#include <time.h>

// Moves whole packets over a blocking socket and walks the headers inside them. PacketReceive
// returns a length already checked against PacketRoom, which can then bound HeaderFind; the data
// pointer that yields points into the caller's packet, so it lasts only until the buffer is
// reused.
const uint8_t FolderBrowsingUuid[16] = {
    0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09,
};

namespace {

bool ReceiveAll(int fd, uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t received = recv(fd, bytes, count, 0);
        // Zero means the peer closed, so a packet cut short fails too.
        if (received <= 0)
            return false;
        bytes += received;
        count -= uint32_t(received);
    }
    return true;
}

}  // namespace

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Put16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

void Put32(uint8_t* at, uint32_t value) {
    Put16(at, value >> 16);
    // Put16 drops the upper half itself.
    Put16(at + 2, value);
}

bool SendAll(int fd, const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error return, not a SIGPIPE that ends the
        // process.
        ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        count -= uint32_t(sent);
    }
    return true;
}

uint32_t PacketReceive(int fd, uint8_t* room) {
    if (!ReceiveAll(fd, room, 3))
        return 0;
    uint32_t length = uint32_t(room[1]) << 8 | room[2];
    // Below 3, length - 3 would wrap; above PacketRoom, the receive would overrun room.
    if (length < 3 || length > PacketRoom)
        return 0;
    if (!ReceiveAll(fd, room + 3, length - 3))
        return 0;
    return length;
}

bool HeaderFind(const uint8_t* packet, uint32_t length, uint32_t start, uint8_t id, const uint8_t** data,
                uint32_t* dataLength) {
    uint32_t at = start;
    while (at < length) {
        uint8_t found = packet[at];
        uint32_t size;
        // The id's top two bits fix the size: 0xCB takes 5 bytes, while 0x48 states its own.
        if ((found & 0xC0) == 0xC0)
            size = 5;
        else if ((found & 0xC0) == 0x80)
            size = 2;
        else if (at + 3 <= length)
            size = uint32_t(packet[at + 1]) << 8 | packet[at + 2];
        else
            return false;
        // A stated size of 0 would never advance the walk.
        if (size < 2 || at + size > length)
            return false;
        if (found == id) {
            uint32_t prefix = size == 5 || size == 2 ? 1 : 3;
            *data = packet + at + prefix;
            *dataLength = size - prefix;
            return true;
        }
        at += size;
    }
    return false;
}
