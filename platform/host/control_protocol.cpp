// Messages on the control socket (framing in control_protocol.h).
#include "control_protocol.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config.h"

std::string ControlSocketPath() {
    return ConfigStateDir() + "/fvhost.sock";
}

int ControlConnect() {
    const std::string path = ControlSocketPath();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    while (connected != 0 && errno == EINTR)
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (connected != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ControlSend(int fd, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL: a host or client that went away must not kill us with SIGPIPE.
        const ssize_t count = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

bool ControlReceive(int fd, void* data, size_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t count = recv(fd, bytes + done, size - done, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

bool ControlRequestSend(int fd, const ControlRequest& request, const std::vector<uint8_t>& payload) {
    return ControlSend(fd, &request, sizeof(request)) && ControlSend(fd, payload.data(), payload.size());
}

bool ControlReplySend(int fd, const ControlReply& reply, const std::vector<uint8_t>& payload) {
    return ControlSend(fd, &reply, sizeof(reply)) && ControlSend(fd, payload.data(), payload.size());
}

bool ControlReplyReceive(int fd, ControlReply* reply, std::vector<uint8_t>* payload) {
    ControlReply received;
    if (!ControlReceive(fd, &received, sizeof(received)) || received.payloadLength > ControlPayloadLimit)
        return false;
    std::vector<uint8_t> bytes(received.payloadLength);
    if (!ControlReceive(fd, bytes.data(), bytes.size()))
        return false;
    *reply = received;
    *payload = std::move(bytes);
    return true;
}

bool ControlExchange(int fd, const ControlRequest& request, const std::vector<uint8_t>& payload,
                     ControlReply* reply, std::vector<uint8_t>* replyPayload) {
    return ControlRequestSend(fd, request, payload) && ControlReplyReceive(fd, reply, replyPayload);
}
