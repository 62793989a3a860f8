// fvbench-engine ROOT MEBIBYTES
//
// The engine and the real platform layer without sockets: one session PUTs a
// file of MEBIBYTES MiB beneath ROOT in 16384-byte packets and GETs it back.
// Prints the nanoseconds per packet of the PUT, of the GET, and of copying
// the same body bytes once with memcpy, which is what a responder without file
// I/O spends on a packet's data. Where the socket benchmark falls short, this
// says how much of the gap is the engine's and the platform layer's.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obex_session.h"
#include "os_imports.h"

namespace {

constexpr uint32_t PacketRoom = 16384;

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Put16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

uint8_t Handle(ObexSession* session, uint8_t* packet, uint32_t length) {
    Put16(packet + 1, length);
    const uint8_t* response = nullptr;
    uint32_t responseLength = 0;
    ObexHandleRequest(session, packet, length, &response, &responseLength);
    return response[0];
}

uint32_t NameAdd(uint8_t* packet, uint32_t at) {
    static const char name[] = "engine.bin";
    packet[at] = 0x01;
    Put16(packet + at + 1, 3 + 2 * sizeof name);
    for (uint32_t i = 0; i < sizeof name; i++) {
        packet[at + 3 + 2 * i] = 0;
        packet[at + 4 + 2 * i] = uint8_t(name[i]);
    }
    return at + 3 + 2 * sizeof name;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fvbench-engine ROOT MEBIBYTES\n");
        return 2;
    }
    setenv("FVO_ROOT", argv[1], 1);
    uint32_t size = uint32_t(atoi(argv[2])) << 20;
    if (!OsImportsBind(FVOSDEP_Ordinals))
        return 1;
    ObexSession* session = nullptr;
    if (ObexSessionCreate(&session, u"\\", PacketRoom) != OsOk)
        return 1;

    static uint8_t packet[PacketRoom];
    static const uint8_t uuid[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                     0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
    uint8_t connect[26] = {0x80, 0, 26, 0x10, 0x00, 0x40, 0x00, 0x46, 0, 19};
    memcpy(connect + 10, uuid, 16);
    memcpy(packet, connect, sizeof connect);
    if (Handle(session, packet, sizeof connect) != 0xA0)
        return 1;

    // PUT: the first packet carries the name, every packet one full body.
    uint32_t packets = 0;
    uint32_t left = size;
    double start = Now();
    uint32_t at = NameAdd(packet, 3);
    for (;;) {
        uint32_t room = PacketRoom - at - 3;
        uint32_t n = left < room ? left : room;
        bool last = n == left;
        packet[0] = last ? 0x82 : 0x02;
        packet[at] = last ? 0x49 : 0x48;
        Put16(packet + at + 1, n + 3);
        uint8_t answer = Handle(session, packet, at + 3 + n);
        packets++;
        left -= n;
        if (last ? answer != 0xA0 : answer != 0x90)
            return 1;
        if (last)
            break;
        at = 3;
    }
    double putNs = (Now() - start) * 1e9 / packets;

    // GET the same file back.
    uint32_t getPackets = 0;
    start = Now();
    packet[0] = 0x83;
    uint32_t length = NameAdd(packet, 3);
    for (;;) {
        uint8_t answer = Handle(session, packet, length);
        getPackets++;
        if (answer == 0xA0)
            break;
        if (answer != 0x90)
            return 1;
        length = 3;
    }
    double getNs = (Now() - start) * 1e9 / getPackets;

    // The copy a responder without file I/O makes of each body.
    static uint8_t source[1 << 22];
    static uint8_t target[PacketRoom];
    memset(source, 1, sizeof source);
    uint32_t copies = size / (PacketRoom - 6);
    start = Now();
    for (uint32_t i = 0; i < copies; i++) {
        memcpy(target, source + (i * (PacketRoom - 6)) % (sizeof source - PacketRoom), PacketRoom - 6);
        __asm__ __volatile__("" : : "r"(target) : "memory");
    }
    double copyNs = (Now() - start) * 1e9 / copies;

    ObexSessionDestroy(session);
    printf("%.0f %.0f %.0f\n", putNs, getNs, copyNs);
    return 0;
}
