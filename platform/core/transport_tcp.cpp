// The TCP transport: OBEX over TCP on FVO_LISTEN ("ADDRESS:PORT", the
// address numeric, IPv6 in brackets). The "channel" is the TCP port.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "listener_state.h"
#include "config.h"
#include "socket_errors.h"
#include "transport.h"

// Opens, binds and prepares TCP sockets and puts TCP ports into the Bluetooth address form.
// TcpOpen needs the configured address just for its family and TcpBind parses the setting again
// for the address itself, so the family must not change between the two calls. The parser splits
// the text, lets getaddrinfo build the address without any name lookup, and writes its outputs
// only on success.
bool TcpListenAddressParse(const std::string& listen, sockaddr_storage* address, socklen_t* length) {
    // The last colon, because an IPv6 address has colons of its own: "[::1]:6500" gives host
    // "[::1]", later stripped to "::1", and port "6500".
    size_t colon = listen.rfind(':');
    bool ok = colon != std::string::npos && colon + 1 < listen.size();
    std::string host;
    std::string port;
    if (ok) {
        host = listen.substr(0, colon);
        port = listen.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        // Digits only, so strtoul meets no sign or space, and at most five of them, so it cannot
        // overflow; 65535 passes and 65536 does not.
        ok = port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5 && strtoul(port.c_str(), nullptr, 10) <= 65535;
    }
    addrinfo* found = nullptr;
    if (ok) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // An empty host, as in ":6500", is passed as null, which together with AI_PASSIVE yields
        // the wildcard address.
        ok = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found) == 0 &&
             found != nullptr && found->ai_addrlen <= sizeof(*address);
    }
    if (ok) {
        memcpy(address, found->ai_addr, found->ai_addrlen);
        *length = found->ai_addrlen;
    }
    if (found != nullptr) {
        freeaddrinfo(found);
    }
    return ok;
}

namespace {

// The configured address; false, the listener's problem said, when it is malformed.
bool ListenAddressGet(sockaddr_storage* address, socklen_t* length) {
    const std::string listen = ConfigListen();
    if (!TcpListenAddressParse(listen, address, length)) {
        ListenerProblemSet("FVO_LISTEN=" + listen + " is not a numeric ADDRESS:PORT");
        FvSetLastError(FvWsaEInvalid);
        return false;
    }
    return true;
}

}  // namespace

int TcpOpen() {
    sockaddr_storage address;
    socklen_t length;
    if (!ListenAddressGet(&address, &length)) {
        return -1;
    }
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        // Taken first, since composing the message may change errno.
        const int error = errno;
        ListenerProblemSet("cannot open a TCP socket: " + ListenerErrorText(error));
        FvSetLastError(SocketErrorFromErrno(error));
        return -1;
    }
    // A restarted service binds again while connections of the previous
    // listener are still in TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    return fd;
}

int TcpBind(int fd) {
    sockaddr_storage address;
    socklen_t length;
    if (!ListenAddressGet(&address, &length)) {
        return FvSocketError;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        int error = errno;
        ListenerProblemSet("cannot listen on tcp " + ConfigListen() + ": " + ListenerErrorText(error));
        return SocketFail(SocketErrorFromErrno(error));
    }
    return 0;
}

void TcpAcceptedPrepare(int fd) {
    // One send per response packet: nothing is gained by holding back its
    // tail for an acknowledgement.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void TcpAddressToBth(const sockaddr_storage& address, FvBthAddress* bth) {
    *bth = FvBthAddress{};
    // A TCP peer has no Bluetooth address, so btAddr keeps its initial value, as port does for a
    // family other than the two below.
    bth->addressFamily = FvAfBluetooth;
    if (address.ss_family == AF_INET) {
        bth->port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    } else if (address.ss_family == AF_INET6) {
        bth->port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
}
