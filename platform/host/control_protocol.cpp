// Messages on the control socket (framing in control_protocol.h).
#include "control_protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config.h"
#include "fd_io.h"

// Finds and connects to the host's Unix socket and carries messages over it, each a fixed header
// followed by its payload. The senders do not compare the header's lengths with the payload; the
// caller must make them agree, because the other end reads by them. ControlExchange sends and then
// blocks for the reply.
std::string ControlSocketPath() {
    return ConfigStateDir() + "/fvhost.sock";
}

int ControlConnect() {
    const std::string path = ControlSocketPath();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, as the copy below includes the terminating zero.
    if (path.size() >= sizeof(address.sun_path))
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // An interrupting signal does not mean that the host is absent.
    while (connected != 0 && errno == EINTR)
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (connected != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ControlRequestSend(int fd, const ControlRequest& request, const std::vector<uint8_t>& payload) {
    return SocketSendAll(fd, &request, sizeof(request)) && SocketSendAll(fd, payload.data(), payload.size());
}

bool ControlReplySend(int fd, const ControlReply& reply, const std::vector<uint8_t>& payload) {
    return SocketSendAll(fd, &reply, sizeof(reply)) && SocketSendAll(fd, payload.data(), payload.size());
}

bool ControlReplyReceive(int fd, ControlReply* reply, std::vector<uint8_t>* payload) {
    ControlReply received;
    // The length is checked before it sizes the vector, so a wrong one cannot demand gigabytes;
    // exactly 1048576 bytes still pass.
    if (!SocketReceiveAll(fd, &received, sizeof(received)) || received.payloadLength > ControlPayloadLimit)
        return false;
    std::vector<uint8_t> bytes(received.payloadLength);
    if (!SocketReceiveAll(fd, bytes.data(), bytes.size()))
        return false;
    *reply = received;
    *payload = std::move(bytes);
    return true;
}

bool ControlExchange(int fd, const ControlRequest& request, const std::vector<uint8_t>& payload,
                     ControlReply* reply, std::vector<uint8_t>* replyPayload) {
    return ControlRequestSend(fd, request, payload) && ControlReplyReceive(fd, reply, replyPayload);
}
