// The lab's reference for OBEX speed over RFCOMM: a responder that answers
// CONNECT and serves one file's bytes to every GET in the largest pieces the
// client accepts, and does nothing else. What a stock client reaches against
// it is the best that client can reach over the link.
//
//   obex_min_responder FILE
//
// Listens on an RFCOMM channel that the kernel assigns, prints it on one line,
// and serves connections one after another until it is killed.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "obex_wire.h"
#include "transport_rfcomm_abi.h"

namespace {

constexpr uint8_t OpDisconnect = 0x81;
constexpr uint8_t OpSetPath = 0x85;
constexpr uint8_t RspNotImplemented = 0xD1;
constexpr uint32_t LargestPacket = 0xFFFF;

// One connection: the GET that is under way sends the file from `sent` on.
void Serve(int fd, const std::vector<uint8_t>& file) {
    std::vector<uint8_t> request(PacketRoom);
    std::vector<uint8_t> answer(LargestPacket);
    uint32_t maxPacket = 255;
    size_t sent = 0;
    bool getStarted = false;
    for (;;) {
        uint32_t length = PacketReceive(fd, request.data());
        if (length == 0)
            return;
        uint8_t op = request[0];
        uint32_t size = 3;
        if (op == OpConnect && length >= 7) {
            uint32_t asked = uint32_t(request[5]) << 8 | request[6];
            maxPacket = asked < 255 ? 255 : asked;
            answer[0] = RspSuccess;
            answer[3] = 0x10;
            answer[4] = 0;
            Put16(&answer[5], maxPacket);
            answer[7] = HdrConnectionId;
            Put32(&answer[8], ConnectionIdValue);
            answer[12] = HdrWho;
            Put16(&answer[13], 3 + sizeof FolderBrowsingUuid);
            memcpy(&answer[15], FolderBrowsingUuid, sizeof FolderBrowsingUuid);
            size = 15 + sizeof FolderBrowsingUuid;
        } else if ((op & ~OpFinal) == OpGet) {
            if (!getStarted) {
                getStarted = true;
                sent = 0;
            }
            answer[0] = RspContinue;
            size = 3;
            if (sent == 0) {
                answer[size] = HdrLength;
                Put32(&answer[size + 1], uint32_t(file.size()));
                size += 5;
            }
            size_t room = maxPacket - size - 3;
            size_t piece = file.size() - sent < room ? file.size() - sent : room;
            bool last = sent + piece == file.size();
            answer[size] = last ? HdrEndOfBody : HdrBody;
            Put16(&answer[size + 1], uint32_t(3 + piece));
            memcpy(&answer[size + 3], file.data() + sent, piece);
            size += 3 + uint32_t(piece);
            sent += piece;
            if (last) {
                answer[0] = RspSuccess;
                getStarted = false;
            }
        } else if (op == OpSetPath || op == OpDisconnect) {
            answer[0] = RspSuccess;
        } else {
            answer[0] = RspNotImplemented;
        }
        Put16(&answer[1], size);
        if (!SendAll(fd, answer.data(), size))
            return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: obex_min_responder FILE\n");
        return 2;
    }
    int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes(size_t(info.st_size));
    if (read(file, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        perror(argv[1]);
        return 1;
    }
    close(file);

    int listener = socket(AfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, BtProtoRfcomm);
    SockaddrRc address{};
    address.family = AfBluetooth;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        perror("rfcomm listen");
        return 1;
    }
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        perror("getsockname");
        return 1;
    }
    printf("%u\n", address.channel);
    fflush(stdout);
    for (;;) {
        int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        Serve(peer, bytes);
        close(peer);
    }
}
