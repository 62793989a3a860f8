// fvbench-reference ROOT PORT: the responder that fvhost is measured against.
//
// It serves the files of ROOT over OBEX on loopback TCP with the least work
// that the same answers take, and nothing of the server's engine: a thread
// per connection, TCP_NODELAY, each request received as the server receives
// one (whatever has come, up to maxPacket, in one receive, then the rest of
// the packet), the packets framed and sized as the server frames them
// (maxPacket 16384, one send per response, the same answers in the same
// order), and the same file work:
//   GET  opens the file read-only, answers its Length, then reads each Body
//        straight into the response from the descriptor, up to maxPacket;
//        an empty End of Body with Success closes it;
//   PUT  writes each Body straight from the request into a temporary in ROOT
//        that nobody can see (O_TMPFILE, else a hidden name), and at End of
//        Body flushes it, gives it the replaced file's permission bits,
//        moves it over the target in one step and flushes the folder, and
//        only then answers Success; a transfer that ends otherwise leaves
//        the target as it was.
// Names are ASCII in a Name header; no SETPATH, listing or delete: the load
// never asks for them. Prints "listening" once it accepts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "obex_wire.h"

namespace {

constexpr uint32_t NameRoom = 256;

int rootFd = -1;                 // the served folder, shared by every connection
std::atomic<uint32_t> temporaryCount;

struct Responder {
    int fd;                      // the connection
    uint32_t maxPacket;
    int file;                    // of the GET or PUT in progress; -1 when none
    bool getting;                // a GET is past its Length answer
    bool putting;                // a PUT has its temporary open
    uint64_t size;               // GET: the file's size
    uint64_t sent;               // GET: bytes sent so far
    char name[NameRoom];         // PUT: the target's name
    char temporary[64];          // PUT: the hidden name; empty while an O_TMPFILE has none
    uint32_t length;             // of the request in request
    uint32_t held;               // bytes received beyond it: the next request's start
    uint8_t request[PacketRoom];
    uint8_t response[PacketRoom];
};

// The ASCII text of a Name header (UTF-16BE with its NUL) into room; false for
// anything else and for a name that is no single component.
bool NameDecode(const uint8_t* data, uint32_t length, char* room) {
    uint32_t chars = length / 2;
    if (chars < 2 || chars > NameRoom || length % 2 != 0)
        return false;
    for (uint32_t i = 0; i < chars; i++) {
        uint32_t unit = uint32_t(data[2 * i]) << 8 | data[2 * i + 1];
        bool last = i == chars - 1;
        if (last ? unit != 0 : unit == 0 || unit > 0x7E || unit == '/')
            return false;
        room[i] = char(unit);
    }
    return strcmp(room, ".") != 0 && strcmp(room, "..") != 0;
}

bool WriteAll(int fd, const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written <= 0)
            return false;
        bytes += written;
        count -= uint32_t(written);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t got = read(fd, bytes, count);
        if (got <= 0)
            return false;
        bytes += got;
        count -= uint32_t(got);
    }
    return true;
}

void TransferEnd(Responder* responder) {
    if (responder->file >= 0)
        close(responder->file);
    if (responder->putting && responder->temporary[0])
        unlinkat(rootFd, responder->temporary, 0);
    responder->file = -1;
    responder->getting = false;
    responder->putting = false;
    responder->temporary[0] = 0;
}

bool PutOpen(Responder* responder) {
    responder->temporary[0] = 0;
    responder->file = openat(rootFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (responder->file < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        snprintf(responder->temporary, sizeof responder->temporary, ".fvbench-%d-%u", int(getpid()),
                 temporaryCount.fetch_add(1));
        responder->file = openat(rootFd, responder->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (responder->file < 0)
            responder->temporary[0] = 0;
    }
    responder->putting = responder->file >= 0;
    return responder->putting;
}

// Flush, name, move over the target, flush the folder.
bool PutCommit(Responder* responder) {
    struct stat replaced;
    if (fstatat(rootFd, responder->name, &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        fchmod(responder->file, replaced.st_mode & 07777) != 0)
        return false;
    if (fsync(responder->file) != 0)
        return false;
    if (!responder->temporary[0]) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", responder->file);
        snprintf(responder->temporary, sizeof responder->temporary, ".fvbench-%d-%u", int(getpid()),
                 temporaryCount.fetch_add(1));
        if (linkat(AT_FDCWD, self, rootFd, responder->temporary, AT_SYMLINK_FOLLOW) != 0) {
            responder->temporary[0] = 0;
            return false;
        }
    }
    if (renameat(rootFd, responder->temporary, rootFd, responder->name) != 0)
        return false;
    responder->temporary[0] = 0;  // it is the target now
    return fsync(rootFd) == 0;
}

uint32_t ConnectAnswer(Responder* responder, uint32_t length) {
    uint8_t* out = responder->response;
    if (length < 7)
        return 0;
    uint32_t asked = uint32_t(responder->request[5]) << 8 | responder->request[6];
    responder->maxPacket = asked < PacketRoom ? asked : PacketRoom;
    out[3] = 0x10;
    out[4] = 0;
    Put16(out + 5, responder->maxPacket);
    out[7] = HdrConnectionId;
    Put32(out + 8, ConnectionIdValue);
    out[12] = HdrWho;
    Put16(out + 13, 19);
    memcpy(out + 15, FolderBrowsingUuid, 16);
    return 31;
}

// The answer to a GET packet in the response; its code, the length through used.
uint8_t GetAnswer(Responder* responder, uint32_t length, uint32_t* used) {
    const uint8_t* packet = responder->request;
    uint8_t* out = responder->response;
    const uint8_t* data;
    uint32_t dataLength;
    if (!(packet[0] & OpFinal))
        return RspContinue;  // headers only
    if (!responder->getting) {
        if (!HeaderFind(packet, length, 3, HdrName, &data, &dataLength) ||
            !NameDecode(data, dataLength, responder->name))
            return RspBadRequest;
        responder->file = openat(rootFd, responder->name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat status;
        if (responder->file < 0 || fstat(responder->file, &status) != 0 || !S_ISREG(status.st_mode))
            return RspNotFound;
        responder->getting = true;
        responder->size = uint64_t(status.st_size);
        responder->sent = 0;
        if (responder->size <= UINT32_MAX) {
            out[3] = HdrLength;
            Put32(out + 4, uint32_t(responder->size));
            *used = 8;
        }
        return RspContinue;
    }
    uint64_t n = responder->size - responder->sent;
    uint32_t room = responder->maxPacket - BodyPrefix;
    if (n > room)
        n = room;
    if (n == 0) {
        out[3] = HdrEndOfBody;
        Put16(out + 4, 3);
        *used = BodyPrefix;
        TransferEnd(responder);
        return RspSuccess;
    }
    if (!ReadAll(responder->file, out + BodyPrefix, uint32_t(n)))
        return RspInternalError;
    out[3] = HdrBody;
    Put16(out + 4, uint32_t(n) + 3);
    *used = BodyPrefix + uint32_t(n);
    responder->sent += n;
    return RspContinue;
}

uint8_t PutAnswer(Responder* responder, uint32_t length) {
    const uint8_t* packet = responder->request;
    const uint8_t* data;
    uint32_t dataLength;
    if (!responder->putting) {
        if (!HeaderFind(packet, length, 3, HdrName, &data, &dataLength) ||
            !NameDecode(data, dataLength, responder->name))
            return RspBadRequest;
        if (!PutOpen(responder))
            return RspInternalError;
    }
    if (HeaderFind(packet, length, 3, HdrBody, &data, &dataLength) &&
        !WriteAll(responder->file, data, dataLength))
        return RspInternalError;
    if (!HeaderFind(packet, length, 3, HdrEndOfBody, &data, &dataLength))
        return RspContinue;
    if (!WriteAll(responder->file, data, dataLength) || !PutCommit(responder))
        return RspInternalError;
    TransferEnd(responder);
    return RspSuccess;
}

// Composes the answer to one request in the response; its length.
uint32_t ResponderAnswer(Responder* responder, uint32_t length) {
    uint8_t op = responder->request[0];
    uint32_t used = 3;
    uint8_t code = RspBadRequest;
    if (op == OpConnect) {
        TransferEnd(responder);
        used = ConnectAnswer(responder, length);
        code = used ? RspSuccess : RspBadRequest;
        used = used ? used : 3;
    } else if ((op & 0x7F) == OpGet && !responder->putting) {
        code = GetAnswer(responder, length, &used);
    } else if ((op & 0x7F) == OpPut && !responder->getting) {
        code = PutAnswer(responder, length);
    }
    if (code != RspContinue && code != RspSuccess)
        TransferEnd(responder);
    responder->response[0] = code;
    Put16(responder->response + 1, used);
    return used;
}

// The next request into request, received as the server receives one;
// its length, or 0 when the link ends or the packet does not fit.
uint32_t RequestReceive(Responder* responder) {
    uint8_t* room = responder->request;
    uint32_t have = responder->held;
    if (have > 0)
        memmove(room, room + responder->length, have);
    uint32_t length = 0;
    for (;;) {
        if (have >= 3) {
            length = uint32_t(room[1]) << 8 | room[2];
            if (length < 3 || length > PacketRoom)
                return 0;
            if (have >= length)
                break;
        }
        ssize_t got = recv(responder->fd, room + have, (have < 3 ? PacketRoom : length) - have, 0);
        if (got <= 0)
            return 0;
        have += uint32_t(got);
    }
    responder->length = length;
    responder->held = have - length;
    return length;
}

void* ResponderMain(void* argument) {
    auto* responder = static_cast<Responder*>(argument);
    for (;;) {
        uint32_t length = RequestReceive(responder);
        if (length == 0)
            break;
        uint32_t answer = ResponderAnswer(responder, length);
        if (!SendAll(responder->fd, responder->response, answer))
            break;
    }
    TransferEnd(responder);
    close(responder->fd);
    free(responder);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fvbench-reference ROOT PORT\n");
        return 2;
    }
    rootFd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        perror("fvbench-reference: the served folder");
        return 1;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(atoi(argv[2])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 128) != 0) {
        perror("fvbench-reference");
        return 1;
    }
    printf("listening\n");
    fflush(stdout);
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as the server's TCP transport
        auto* responder = static_cast<Responder*>(calloc(1, sizeof(Responder)));
        pthread_t thread;
        if (!responder) {
            close(fd);
            continue;
        }
        responder->fd = fd;
        responder->file = -1;
        if (pthread_create(&thread, nullptr, ResponderMain, responder) != 0) {
            close(fd);
            free(responder);
            continue;
        }
        pthread_detach(thread);
    }
}
