// fvbench-load: OBEX load over loopback TCP, against fvhost or the reference
// responder (or any OBEX folder-browsing server on TCP).
//
//   fvbench-load get HOST:PORT SESSIONS SECONDS NAME
//   fvbench-load put HOST:PORT SESSIONS SECONDS SIZE
//                                            SESSIONS connections at once, each CONNECTs at 16384 and
//                                            then GETs NAME (PUTs SIZE bytes as put-<i>.bin) over and
//                                            over; prints the bytes of object data per second
//   fvbench-load idle HOST:PORT FIRST MORE   CONNECTs FIRST sessions, prints "ready", waits for a
//                                            line on stdin, CONNECTs MORE, prints "ready", waits for
//                                            a line or end of input and exits
//   fvbench-load latency HOST:PORT SECONDS NAME
//                                            one session GETs NAME over and over; prints the bytes
//                                            of object data per second, then the round trip of a
//                                            packet (request sent to response received) in µs at the
//                                            10th, 50th and 90th percentile and on average
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obex_wire.h"

namespace {

bool ParseHostPort(const char* text, sockaddr_in* address) {
    char host[64];
    const char* colon = strrchr(text, ':');
    if (!colon || size_t(colon - text) >= sizeof host)
        return false;
    memcpy(host, text, size_t(colon - text));
    host[colon - text] = 0;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(uint16_t(atoi(colon + 1)));
    return inet_pton(AF_INET, host, &address->sin_addr) == 1;
}

sockaddr_in target;

// A connected session: a socket that has done CONNECT; -1 on failure.
int SessionOpen(uint32_t* maxPacket) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t request[26] = {OpConnect, 0, 26, 0x10, 0x00, 0, 0, HdrTarget, 0, 19};
    Put16(request + 5, PacketRoom);
    memcpy(request + 10, FolderBrowsingUuid, 16);
    uint8_t response[PacketRoom];
    uint32_t length = 0;
    if (SendAll(fd, request, sizeof request))
        length = PacketReceive(fd, response);
    if (length < 7 || response[0] != RspSuccess) {
        close(fd);
        return -1;
    }
    *maxPacket = uint32_t(response[5]) << 8 | response[6];
    return fd;
}

// Appends a Name header of ASCII text; the new length.
uint32_t NameAdd(uint8_t* packet, uint32_t at, const char* name) {
    uint32_t chars = uint32_t(strlen(name)) + 1;
    packet[at] = HdrName;
    Put16(packet + at + 1, 3 + 2 * chars);
    for (uint32_t i = 0; i < chars; i++) {
        packet[at + 3 + 2 * i] = 0;
        packet[at + 4 + 2 * i] = uint8_t(name[i]);
    }
    return at + 3 + 2 * chars;
}

uint32_t ConnectionIdAdd(uint8_t* packet, uint32_t at) {
    packet[at] = HdrConnectionId;
    Put32(packet + at + 1, ConnectionIdValue);
    return at + 5;
}

struct Load {
    int index;
    bool put;
    const char* name;   // GET: the object's name
    uint32_t size;      // PUT: the object's size
    double seconds;
    uint64_t bytes;     // object data moved before the deadline
    bool failed;
};

pthread_barrier_t startLine;
std::atomic<double> deadline;

// The round trips of the latency mode's packets; none kept when room is null.
struct RoundTrips {
    double* room;
    uint32_t most;
    uint32_t count;
};
RoundTrips roundTrips;

// One GET of name; false when the link or the answer fails.
bool GetOnce(int fd, const char* name, uint64_t* bytes) {
    uint8_t packet[PacketRoom];
    uint8_t response[PacketRoom];
    uint32_t length = NameAdd(packet, ConnectionIdAdd(packet, 3), name);
    for (;;) {
        packet[0] = OpGet | OpFinal;
        Put16(packet + 1, length);
        double sent = roundTrips.room ? Now() : 0;
        if (!SendAll(fd, packet, length))
            return false;
        uint32_t got = PacketReceive(fd, response);
        if (got == 0)
            return false;
        if (roundTrips.room && roundTrips.count < roundTrips.most)
            roundTrips.room[roundTrips.count++] = Now() - sent;
        const uint8_t* data;
        uint32_t dataLength;
        if (HeaderFind(response, got, 3, HdrBody, &data, &dataLength))
            *bytes += dataLength;
        if (response[0] == RspSuccess)
            return true;
        if (response[0] != RspContinue || Now() >= deadline.load())
            return response[0] == RspContinue;
        length = ConnectionIdAdd(packet, 3);  // later packets carry only the connection id
    }
}

// One PUT of size bytes of a fixed pattern.
bool PutOnce(int fd, uint32_t maxPacket, const char* name, uint32_t size, uint64_t* bytes) {
    static uint8_t pattern[PacketRoom];
    uint8_t packet[PacketRoom];
    uint8_t response[PacketRoom];
    uint32_t at = NameAdd(packet, ConnectionIdAdd(packet, 3), name);
    packet[at] = HdrLength;
    Put32(packet + at + 1, size);
    at += 5;
    uint32_t left = size;
    for (;;) {
        uint32_t room = maxPacket - at - 3;
        uint32_t n = left < room ? left : room;
        bool last = n == left;
        packet[0] = last ? (OpPut | OpFinal) : OpPut;
        packet[at] = last ? HdrEndOfBody : HdrBody;
        Put16(packet + at + 1, n + 3);
        memcpy(packet + at + 3, pattern, n);
        uint32_t length = at + 3 + n;
        Put16(packet + 1, length);
        if (!SendAll(fd, packet, length) || PacketReceive(fd, response) == 0)
            return false;
        *bytes += n;
        left -= n;
        if (last)
            return response[0] == RspSuccess;
        if (response[0] != RspContinue)
            return false;
        if (Now() >= deadline.load())
            return true;
        at = ConnectionIdAdd(packet, 3);
    }
}

void* LoadMain(void* argument) {
    auto* load = static_cast<Load*>(argument);
    uint32_t maxPacket = 0;
    int fd = SessionOpen(&maxPacket);
    load->failed = fd < 0 || maxPacket != PacketRoom;
    pthread_barrier_wait(&startLine);
    char putName[32];
    snprintf(putName, sizeof putName, "put-%d.bin", load->index);
    while (!load->failed && Now() < deadline.load()) {
        bool ok = load->put ? PutOnce(fd, maxPacket, putName, load->size, &load->bytes)
                            : GetOnce(fd, load->name, &load->bytes);
        load->failed = !ok;
    }
    if (fd >= 0)
        close(fd);
    return nullptr;
}

int Run(bool put, int sessions, double seconds, const char* name, uint32_t size) {
    auto* loads = static_cast<Load*>(calloc(size_t(sessions), sizeof(Load)));
    auto* threads = static_cast<pthread_t*>(calloc(size_t(sessions), sizeof(pthread_t)));
    if (!loads || !threads)
        return 1;
    pthread_barrier_init(&startLine, nullptr, unsigned(sessions) + 1);
    deadline.store(1e300);
    for (int i = 0; i < sessions; i++) {
        loads[i] = {i, put, name, size, seconds, 0, false};
        if (pthread_create(&threads[i], nullptr, LoadMain, &loads[i]) != 0)
            return 1;
    }
    pthread_barrier_wait(&startLine);  // every session has done CONNECT
    double start = Now();
    deadline.store(start + seconds);
    uint64_t total = 0;
    int failed = 0;
    for (int i = 0; i < sessions; i++) {
        pthread_join(threads[i], nullptr);
        total += loads[i].bytes;
        failed += loads[i].failed;
    }
    double elapsed = Now() - start;
    if (failed) {
        fprintf(stderr, "fvbench-load: %d of %d sessions failed\n", failed, sessions);
        return 1;
    }
    printf("%.0f\n", double(total) / elapsed);
    return 0;
}

int Idle(int first, int more) {
    int counts[2] = {first, more};
    char line[16];
    for (int stage = 0; stage < 2; stage++) {
        for (int i = 0; i < counts[stage]; i++) {
            uint32_t maxPacket;
            if (SessionOpen(&maxPacket) < 0) {  // the descriptors stay open until exit
                fprintf(stderr, "fvbench-load: session %d did not connect\n", i);
                return 1;
            }
        }
        printf("ready\n");
        fflush(stdout);
        if (!fgets(line, sizeof line, stdin))
            break;
    }
    return 0;
}

// Where a one-session figure loses its time: the client times every packet
// of the GETs that a run of Run takes.
int Latency(double seconds, const char* name) {
    roundTrips.most = 1u << 20;
    roundTrips.room = static_cast<double*>(calloc(roundTrips.most, sizeof(double)));
    if (!roundTrips.room || Run(false, 1, seconds, name, 0) != 0 || roundTrips.count == 0)
        return 1;
    double* trips = roundTrips.room;
    const uint32_t n = roundTrips.count;
    std::sort(trips, trips + n);
    double sum = 0;
    for (uint32_t i = 0; i < n; i++)
        sum += trips[i];
    printf("%u packets, round trip %.1f %.1f %.1f us (10th, 50th, 90th percentile), %.1f us on average\n", n,
           trips[n / 10] * 1e6, trips[n / 2] * 1e6, trips[n * 9 / 10] * 1e6, sum / n * 1e6);
    return 0;
}

int Usage() {
    fprintf(stderr,
            "usage: fvbench-load get HOST:PORT SESSIONS SECONDS NAME | put HOST:PORT SESSIONS SECONDS SIZE |\n"
            "       idle HOST:PORT FIRST MORE | latency HOST:PORT SECONDS NAME\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !ParseHostPort(argv[2], &target))
        return Usage();
    if (argc == 6 && strcmp(argv[1], "get") == 0)
        return Run(false, atoi(argv[3]), atof(argv[4]), argv[5], 0);
    if (argc == 6 && strcmp(argv[1], "put") == 0)
        return Run(true, atoi(argv[3]), atof(argv[4]), nullptr, uint32_t(strtoul(argv[5], nullptr, 10)));
    if (argc == 5 && strcmp(argv[1], "latency") == 0)
        return Latency(atof(argv[3]), argv[4]);
    if (argc == 5 && strcmp(argv[1], "idle") == 0)
        return Idle(atoi(argv[3]), atoi(argv[4]));
    return Usage();
}
