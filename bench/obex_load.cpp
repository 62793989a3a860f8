// fvbench-obex: OBEX load over loopback TCP, and the responder it is compared with.
//
//   fvbench-obex serve PORT SIZE             a responder without file I/O: every GET is answered
//                                            from memory with an object of SIZE bytes, every PUT's
//                                            data is dropped; framing and packet sizes as the server's
//   fvbench-obex get HOST:PORT SESSIONS SECONDS NAME
//   fvbench-obex put HOST:PORT SESSIONS SECONDS SIZE
//                                            SESSIONS connections at once, each CONNECTs at 16384 and
//                                            then GETs NAME (PUTs SIZE bytes as put-<i>.bin) over and
//                                            over; prints the bytes of object data per second
//   fvbench-obex idle HOST:PORT FIRST MORE   CONNECTs FIRST sessions, prints "ready", waits for a
//                                            line on stdin, CONNECTs MORE, prints "ready", waits for
//                                            a line or end of input and exits
//
// OBEX integers are big-endian; every packet starts with its opcode and a
// 16-bit length that counts the whole packet.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t PacketRoom = 16384;  // receive buffer and the maxPacket asked for
constexpr uint8_t FolderBrowsingUuid[16] = {
    0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09,
};

enum : uint8_t {
    OpConnect = 0x80,
    OpPut = 0x02,
    OpGet = 0x03,
    OpFinal = 0x80,
    RspContinue = 0x90,
    RspSuccess = 0xA0,
    RspBadRequest = 0xC0,
    HdrName = 0x01,
    HdrTarget = 0x46,
    HdrBody = 0x48,
    HdrEndOfBody = 0x49,
    HdrWho = 0x4A,
    HdrLength = 0xC3,
    HdrConnectionId = 0xCB,
};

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
    Put16(at + 2, value);
}

bool SendAll(int fd, const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        count -= uint32_t(sent);
    }
    return true;
}

bool ReceiveAll(int fd, uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t received = recv(fd, bytes, count, 0);
        if (received <= 0)
            return false;
        bytes += received;
        count -= uint32_t(received);
    }
    return true;
}

// One packet into room (PacketRoom bytes); its length, or 0 when the link ends
// or the packet does not fit.
uint32_t PacketReceive(int fd, uint8_t* room) {
    if (!ReceiveAll(fd, room, 3))
        return 0;
    uint32_t length = uint32_t(room[1]) << 8 | room[2];
    if (length < 3 || length > PacketRoom)
        return 0;
    if (!ReceiveAll(fd, room + 3, length - 3))
        return 0;
    return length;
}

// Finds the header id in a packet whose headers start at start; its data and
// data length (four-byte headers: 4) through the out-parameters.
bool HeaderFind(const uint8_t* packet, uint32_t length, uint32_t start, uint8_t id, const uint8_t** data,
                uint32_t* dataLength) {
    uint32_t at = start;
    while (at < length) {
        uint8_t found = packet[at];
        uint32_t size;
        if ((found & 0xC0) == 0xC0)
            size = 5;
        else if ((found & 0xC0) == 0x80)
            size = 2;
        else if (at + 3 <= length)
            size = uint32_t(packet[at + 1]) << 8 | packet[at + 2];
        else
            return false;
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

// ---------------------------------------------------------------- responder

uint8_t* objectBytes;  // the object every GET sends
uint32_t objectSize;

struct Responder {
    int fd;
    uint32_t maxPacket;
    bool sending;       // a GET is past its Length answer
    uint32_t sent;      // object bytes sent in this GET
    uint8_t request[PacketRoom];
    uint8_t response[PacketRoom + 4];
};

// Composes the answer to one request in responder->response; its length.
uint32_t ResponderAnswer(Responder* responder, uint32_t length) {
    const uint8_t* packet = responder->request;
    uint8_t* out = responder->response;
    uint32_t used = 3;
    uint8_t code = RspBadRequest;
    uint8_t op = packet[0];
    const uint8_t* data;
    uint32_t dataLength;

    if (op == OpConnect && length >= 7) {
        uint32_t asked = uint32_t(packet[5]) << 8 | packet[6];
        responder->maxPacket = asked < PacketRoom ? asked : PacketRoom;
        responder->sending = false;
        out[3] = 0x10;
        out[4] = 0;
        Put16(out + 5, responder->maxPacket);
        out[7] = HdrConnectionId;
        Put32(out + 8, 100);
        out[12] = HdrWho;
        Put16(out + 13, 19);
        memcpy(out + 15, FolderBrowsingUuid, 16);
        used = 31;
        code = RspSuccess;
    } else if ((op & 0x7F) == OpGet) {
        HeaderFind(packet, length, 3, HdrName, &data, &dataLength);  // the server parses every request too
        code = RspContinue;
        if (!(op & OpFinal)) {
            // headers only
        } else if (!responder->sending) {
            responder->sending = true;
            responder->sent = 0;
            out[3] = HdrLength;
            Put32(out + 4, objectSize);
            used = 8;
        } else {
            uint32_t n = objectSize - responder->sent;
            uint32_t room = responder->maxPacket - 6;
            if (n > room)
                n = room;
            if (n == 0) {
                out[3] = HdrEndOfBody;
                Put16(out + 4, 3);
                used = 6;
                code = RspSuccess;
                responder->sending = false;
            } else {
                out[3] = HdrBody;
                Put16(out + 4, n + 3);
                memcpy(out + 6, objectBytes + responder->sent, n);
                used = 6 + n;
                responder->sent += n;
            }
        }
    } else if ((op & 0x7F) == OpPut) {
        code = HeaderFind(packet, length, 3, HdrEndOfBody, &data, &dataLength) ? RspSuccess : RspContinue;
    }
    out[0] = code;
    Put16(out + 1, used);
    return used;
}

void* ResponderMain(void* argument) {
    auto* responder = static_cast<Responder*>(argument);
    for (;;) {
        uint32_t length = PacketReceive(responder->fd, responder->request);
        if (length == 0)
            break;
        uint32_t answer = ResponderAnswer(responder, length);
        if (send(responder->fd, responder->response, answer, MSG_NOSIGNAL) != ssize_t(answer))
            break;
    }
    close(responder->fd);
    free(responder);
    return nullptr;
}

int Serve(int port, uint32_t size) {
    objectSize = size;
    objectBytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!objectBytes)
        return 1;
    for (uint32_t i = 0; i < size; i++)
        objectBytes[i] = uint8_t(i * 7);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 128) != 0) {
        perror("fvbench-obex serve");
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        auto* responder = static_cast<Responder*>(calloc(1, sizeof(Responder)));
        pthread_t thread;
        if (!responder) {
            close(fd);
            continue;
        }
        responder->fd = fd;
        if (pthread_create(&thread, nullptr, ResponderMain, responder) != 0) {
            close(fd);
            free(responder);
            continue;
        }
        pthread_detach(thread);
    }
}

// ---------------------------------------------------------------- client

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
    Put32(packet + at + 1, 100);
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

// One GET of name; false when the link or the answer fails.
bool GetOnce(int fd, const char* name, uint64_t* bytes) {
    uint8_t packet[PacketRoom];
    uint8_t response[PacketRoom];
    uint32_t length = NameAdd(packet, ConnectionIdAdd(packet, 3), name);
    for (;;) {
        packet[0] = OpGet | OpFinal;
        Put16(packet + 1, length);
        if (!SendAll(fd, packet, length))
            return false;
        uint32_t got = PacketReceive(fd, response);
        if (got == 0)
            return false;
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
        fprintf(stderr, "fvbench-obex: %d of %d sessions failed\n", failed, sessions);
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
                fprintf(stderr, "fvbench-obex: session %d did not connect\n", i);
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

int Usage() {
    fprintf(stderr,
            "usage: fvbench-obex serve PORT SIZE | get HOST:PORT SESSIONS SECONDS NAME |\n"
            "       put HOST:PORT SESSIONS SECONDS SIZE | idle HOST:PORT FIRST MORE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "serve") == 0)
        return Serve(atoi(argv[2]), uint32_t(strtoul(argv[3], nullptr, 10)));
    if (argc < 3 || !ParseHostPort(argv[2], &target))
        return Usage();
    if (argc == 6 && strcmp(argv[1], "get") == 0)
        return Run(false, atoi(argv[3]), atof(argv[4]), argv[5], 0);
    if (argc == 6 && strcmp(argv[1], "put") == 0)
        return Run(true, atoi(argv[3]), atof(argv[4]), nullptr, uint32_t(strtoul(argv[5], nullptr, 10)));
    if (argc == 5 && strcmp(argv[1], "idle") == 0)
        return Idle(atoi(argv[3]), atoi(argv[4]));
    return Usage();
}
