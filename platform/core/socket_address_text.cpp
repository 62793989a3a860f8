// FvSocketAddressText: a socket's own or its peer's address as a person
// reads it, for the log and the host's status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "socket_errors.h"
#include "socket_object.h"
#include "transport_rfcomm_abi.h"

namespace {

// Turns a socket's kernel address into one line of text. FvSocketAddressText finds the object
// through SocketGet, asks the kernel for the local or peer address and passes it to the formatter
// for the socket's transport. On failure text stays unwritten and the last error is set. SocketGet
// may take the socket lock, so a caller must not hold it; SocketListen calls in between its locked
// sections.
bool TcpText(const sockaddr_storage& address, char* text, uint32_t room) {
    char host[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof(host));
        snprintf(text, room, "tcp %s:%u", host, ntohs(in.sin_port));
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof(host));
        // The brackets keep the address's own colons apart from the port, as in tcp [::1]:5000.
        snprintf(text, room, "tcp [%s]:%u", host, ntohs(in6.sin6_port));
        return true;
    }
    return false;
}

void RfcommText(const sockaddr_storage& address, char* text, uint32_t room) {
    SockaddrRc rc;
    memcpy(&rc, &address, sizeof(rc));
    const uint8_t* b = rc.bdaddr.b;
    // The address is stored lowest byte first, so bytes 06 05 04 03 02 01 print as
    // 01:02:03:04:05:06.
    snprintf(text, room, "rfcomm %02X:%02X:%02X:%02X:%02X:%02X channel %u", b[5], b[4], b[3], b[2], b[1], b[0],
             rc.channel);
}

}  // namespace

int FvSocketAddressText(FvSocket socket, int which, char* text, uint32_t room) {
    if (text == nullptr || room == 0 || (which != FvAddressLocal && which != FvAddressPeer)) {
        SocketFail(FvWsaEFault);
        return 0;
    }
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object)
        return 0;
    sockaddr_storage address = {};
    socklen_t length = sizeof(address);
    // A listener has no peer: asking for one fails with ENOTCONN, reported as FvWsaENotConnected.
    const int got = which == FvAddressPeer ? getpeername(object->fd, reinterpret_cast<sockaddr*>(&address), &length)
                                           : getsockname(object->fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0) {
        SocketFail(SocketErrorFromErrno(errno));
        return 0;
    }
    if (object->transport == Transport::Rfcomm) {
        // Text too long for room is cut to room - 1 characters and still counts as success.
        RfcommText(address, text, room);
        return 1;
    }
    if (!TcpText(address, text, room)) {
        SocketFail(FvWsaEAddressFamilyNotSupported);
        return 0;
    }
    return 1;
}
