// A raw OBEX client over loopback TCP for the end-to-end tests, with the
// CONNECT exchange that every session starts with (the client's max packet
// 0x4000).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "obex_request.h"

inline const Bytes kConnect = {0x80, 0x00, 0x1A, 0x10, 0x00, 0x40, 0x00, 0x46, 0x00, 0x13, 0xF9, 0xEC, 0x7B,
                               0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
inline const Bytes kConnected = {0xA0, 0x00, 0x1F, 0x10, 0x00, 0x40, 0x00, 0xCB, 0x00, 0x00, 0x00,
                                 0x64, 0x4A, 0x00, 0x13, 0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11,
                                 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
inline const Bytes kDisconnect = {0x81, 0x00, 0x03};
inline const Bytes kSuccess = {0xA0, 0x00, 0x03};

class Peer {
public:
    explicit Peer(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { Close(); }
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    void Send(const Bytes& bytes) const { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // One whole response, by its length field; empty when none comes in time.
    Bytes Receive() const {
        Bytes packet(3);
        if (!ReadExactly(packet.data(), 3))
            return {};
        packet.resize(packet[1] << 8 | packet[2]);
        if (packet.size() > 3 && !ReadExactly(packet.data() + 3, packet.size() - 3))
            return {};
        return packet;
    }
    // True when the server closed the link within the time given.
    bool SeesClose(int milliseconds = 5000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) != 1)
            return false;
        char c;
        return recv(fd, &c, 1, 0) == 0;
    }
    int Descriptor() const { return fd; }
    bool connected = false;

private:
    bool ReadExactly(uint8_t* into, size_t count) const {
        while (count > 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            ssize_t n = recv(fd, into, count, 0);
            if (n <= 0)
                return false;
            into += n;
            count -= size_t(n);
        }
        return true;
    }
    int fd = -1;
};
