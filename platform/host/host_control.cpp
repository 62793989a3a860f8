// Accepting control connections and answering their requests.
#include "host_control.h"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "config.h"
#include "control_protocol.h"
#include "fd_io.h"
#include "fvplatform.h"
#include "fvplatform_host.h"
#include "host_services.h"

namespace {

constexpr uint32_t RecordRoom = 65536;  // far above the 77 bytes of our record

// Client threads reach it through Client::server and only read it. It is not freed once AcceptMain
// runs, not even when that returns, because clients may still point at it.
struct Server {
    int listenFd;
    std::string transport;
};

// One client connection and the device it holds open, if any.
struct Client {
    const Server* server;
    int fd;
    // open holds a device only while this is true: OpenAnswer sets it, and Close or the end of the
    // connection gives the device back.
    bool opened;
    HostOpen open;
};

// geteuid is asked anew for each connection, so after HostPrivilegesDrop the serving user is the
// one admitted beside root. A peer whose credentials cannot be read is refused.
bool PeerAllowed(int fd) {
    ucred peer = {};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == geteuid() || peer.uid == 0;
}

void OpenAnswer(Client& client, const ControlRequest& request, const std::vector<uint8_t>& payload,
                ControlReply* reply) {
    if (client.opened) {
        reply->lastError = FvErrorInvalidParameter;  // one device per connection
        return;
    }
    uint32_t error = 0;
    const std::string device(payload.begin(), payload.end());
    if (!DeviceOpen(device, request.access, request.share, &client.open, &error)) {
        reply->lastError = error;
        return;
    }
    client.opened = true;
    reply->result = 1;
}

// The payload carries the input first, then the client's output buffer as it was before the call.
// With both flags set and inputLength 8, a 24-byte payload gives bytes 0 to 7 as input and bytes 8
// to 23 as output. The output is copied to answer, where the device writes into it, and goes back
// as the reply's payload.
void IoControlAnswer(Client& client, const ControlRequest& request, const std::vector<uint8_t>& payload,
                     ControlReply* reply, std::vector<uint8_t>* answer) {
    const bool inputGiven = (request.flags & ControlInputGiven) != 0;
    const bool outputGiven = (request.flags & ControlOutputGiven) != 0;
    if (outputGiven)
        answer->assign(payload.begin() + (inputGiven ? request.inputLength : 0), payload.end());
    if (!client.opened) {
        reply->lastError = FvErrorInvalidHandle;
        return;
    }
    const uint8_t* input = inputGiven ? payload.data() : nullptr;
    uint32_t count = request.bytesReturned;
    uint32_t error = 0;
    // A flag that is not set becomes a null pointer, so an absent buffer or count differs from an
    // empty one. Without ControlCountGiven, count goes back as the client sent it.
    reply->result = DeviceIoControl(client.open, request.code, input, request.inputLength,
                                    outputGiven ? answer->data() : nullptr, request.outputLength,
                                    (request.flags & ControlCountGiven) != 0 ? &count : nullptr, &error);
    reply->lastError = error;
    reply->bytesReturned = count;
}

void RecordsAnswer(ControlReply* reply, std::vector<uint8_t>* answer) {
    std::vector<uint8_t> record(RecordRoom);
    const uint32_t count = FvServiceRecordCount();
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t handle = 0;
        uint32_t length = RecordRoom;
        // A record that cannot be fetched or does not fit is left out; the others are still
        // listed.
        if (FvServiceRecordGet(index, &handle, record.data(), &length) == 0 || length > RecordRoom)
            continue;
        // Each entry is the handle and the length, 32 bits each in the machine's own byte order,
        // then the record: a 77-byte record adds 85 bytes. The length leads the reader to the next
        // entry.
        const uint32_t head[2] = {handle, length};
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(head);
        answer->insert(answer->end(), bytes, bytes + sizeof(head));
        answer->insert(answer->end(), record.begin(), record.begin() + length);
    }
    reply->result = 1;
}

// A newline inside the value becomes a space, or its rest would read as a line of its own: a
// problem of two lines, "a" and "b", gives "problem=a b".
void StatusLineAppend(std::vector<uint8_t>* answer, const char* name, std::string value) {
    for (char& c : value)
        if (c == '\n')
            c = ' ';
    const std::string line = std::string(name) + "=" + value + "\n";
    answer->insert(answer->end(), line.begin(), line.end());
}

void StatusAnswer(const Server& server, ControlReply* reply, std::vector<uint8_t>* answer) {
    const passwd* user = getpwuid(geteuid());
    StatusLineAppend(answer, "transport", server.transport);
    StatusLineAppend(answer, "address", FvListenerAddress());
    StatusLineAppend(answer, "root", ConfigRoot());
    StatusLineAppend(answer, "problem", FvListenerProblem());
    StatusLineAppend(answer, "folder", FvServedFolderProblem());
    StatusLineAppend(answer, "user", user != nullptr ? user->pw_name : std::to_string(geteuid()));
    reply->result = 1;
}

// Reads one request with its payload; false when the connection ends or
// the request is malformed.
bool RequestReceive(int fd, ControlRequest* request, std::vector<uint8_t>* payload) {
    if (!SocketReceiveAll(fd, request, sizeof(*request)))
        return false;
    // Checked before the resize, because both lengths come from the client and the payload's size
    // is worked out from them. A request over the limit gets no reply; the connection ends.
    if (request->inputLength > ControlPayloadLimit || request->outputLength > ControlPayloadLimit)
        return false;
    payload->resize(ControlPayloadLength(*request));
    return SocketReceiveAll(fd, payload->data(), payload->size());
}

// Runs on a thread of its own and owns client, which it frees on the way out. It answers one
// request at a time, so the device in client needs no lock here.
void* ClientMain(void* argument) {
    Client* client = static_cast<Client*>(argument);
    ControlRequest request;
    std::vector<uint8_t> payload;
    while (RequestReceive(client->fd, &request, &payload)) {
        ControlReply reply = {};
        std::vector<uint8_t> answer;
        bool shutdown = false;
        switch (static_cast<ControlOperation>(request.operation)) {
        case ControlOperation::Open:
            OpenAnswer(*client, request, payload, &reply);
            break;
        case ControlOperation::IoControl:
            IoControlAnswer(*client, request, payload, &reply, &answer);
            break;
        case ControlOperation::Close:
            if (client->opened) {
                DeviceClose(client->open);
                client->opened = false;
                reply.result = 1;
            } else {
                reply.lastError = FvErrorInvalidHandle;
            }
            break;
        case ControlOperation::Activate: {
            std::string device;
            uint32_t error = 0;
            if (ServiceActivate(std::string(payload.begin(), payload.end()), &device, &error)) {
                reply.result = 1;
                answer.assign(device.begin(), device.end());
            } else {
                reply.lastError = error;
            }
            break;
        }
        case ControlOperation::Records:
            RecordsAnswer(&reply, &answer);
            break;
        case ControlOperation::HostInfo:
            reply.result = 1;
            answer.assign(client->server->transport.begin(), client->server->transport.end());
            break;
        case ControlOperation::HostStatus:
            StatusAnswer(*client->server, &reply, &answer);
            break;
        case ControlOperation::Shutdown:
            // Only noted here: the signal goes out after the reply, so the client hears of the
            // success before the process ends.
            reply.result = 1;
            shutdown = true;
            break;
        default:
            reply.lastError = FvErrorInvalidParameter;
            break;
        }
        reply.payloadLength = static_cast<uint32_t>(answer.size());
        if (!ControlReplySend(client->fd, reply, answer))
            break;
        // The main thread waits for this signal; the process ends with it,
        // and so does this connection.
        if (shutdown)
            kill(getpid(), SIGTERM);
    }
    // A client that leaves without Close, or dies, must not keep its device open.
    if (client->opened)
        DeviceClose(client->open);
    close(client->fd);
    delete client;
    return nullptr;
}

void* AcceptMain(void* argument) {
    Server* server = static_cast<Server*>(argument);
    for (;;) {
        const int fd = accept4(server->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // After these errors accepting goes on. Any other ends this thread, while the clients
            // already connected are still served by theirs.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                errno == ENOMEM) {
                if (errno != EINTR && errno != ECONNABORTED)
                    usleep(100000);  // out of descriptors or memory: let others finish
                continue;
            }
            return nullptr;
        }
        if (!PeerAllowed(fd)) {
            close(fd);
            continue;
        }
        // Once pthread_create succeeds, ClientMain owns client and fd, and this thread must not
        // touch them again; when it fails, both are released here.
        Client* client = new (std::nothrow) Client{server, fd, false, HostOpen{nullptr, 0}};
        pthread_t thread;
        if (client == nullptr || pthread_create(&thread, nullptr, ClientMain, client) != 0) {
            close(fd);
            delete client;
            continue;
        }
        pthread_detach(thread);
    }
}

}  // namespace

int ControlListen(std::string* problem) {
    const std::string path = ControlSocketPath();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // An equal size is refused too, to leave room for the terminator that memcpy copies: sun_path
    // has 108 bytes on Linux, so 107 characters fit.
    if (path.size() >= sizeof(address.sun_path)) {
        *problem = "the control socket path " + path + " is too long for a Unix socket";
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // This tells a live host from a leftover file. It has to come before the unlink, which would
    // take the socket's name away from a running host.
    const int answering = ControlConnect();
    if (answering >= 0) {
        close(answering);
        *problem = "another fvhost already answers on " + path;
        return -1;
    }
    unlink(path.c_str());  // stale: nobody answers on it
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *problem = std::string("cannot make the control socket: ") + strerror(errno);
        return -1;
    }
    // The socket is made 0600 from the start; still single-threaded here.
    const mode_t old = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Kept because later calls may change errno. When bind fails, listen is not tried and this is
    // the error reported.
    const int error = errno;
    umask(old);
    if (bound != 0 || listen(fd, 64) != 0) {
        *problem = "cannot listen on " + path + ": " + strerror(bound != 0 ? error : errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool ControlServe(int listenFd, const std::string& transport) {
    Server* server = new (std::nothrow) Server{listenFd, transport};
    pthread_t thread;
    if (server == nullptr || pthread_create(&thread, nullptr, AcceptMain, server) != 0) {
        // listenFd stays open and remains the caller's.
        delete server;
        return false;
    }
    pthread_detach(thread);
    return true;
}
