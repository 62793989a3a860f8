// The socket calls of the Bluetooth family: a table of socket objects over
// kernel descriptors, with the transport-specific steps (open, bind, names,
// security) in transport_tcp.cpp and transport_rfcomm.cpp and the event
// selection in socket_events.cpp.
//
// Call order of a listener: FvNetStartup, FvSocketOpen, FvSocketBind,
// FvSocketGetName, FvSocketEventSelect, FvSocketListen, then per connection
// FvSocketSetOption, FvSocketAccept, FvSocketEventSelect(new, 0, 0), and at
// the end FvSocketClose and FvNetCleanup.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <unordered_map>

#include "fd_io.h"
#include "listener_state.h"
#include "socket_errors.h"
#include "socket_object.h"

namespace {

// Linux drops connections beyond a full accept queue; a listener that asks
// for a queue of one would make peers connecting at the same moment wait
// for retransmissions. The backlog is a hint, so it is never taken below this.
constexpr int MinimumBacklog = 64;

// Every worker looks its socket up at each receive and send, so lookups share
// the lock and only changes to the table take it alone; waiting changes go
// first, so that a steady stream of lookups cannot hold off an accept.
pthread_rwlock_t socketLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
std::unordered_map<FvSocket, std::shared_ptr<SocketObject>>* sockets = nullptr;  // made on first use
FvSocket nextSocket = 1;
std::atomic<int> startups{0};

FvSocket SocketAdd(std::shared_ptr<SocketObject> object) {
    FvSocket value = FvInvalidSocket;
    SocketLockEnter();
    if (sockets == nullptr) {
        sockets = new (std::nothrow) std::unordered_map<FvSocket, std::shared_ptr<SocketObject>>();
    }
    if (sockets != nullptr) {
        value = nextSocket++;
        object->id = value;
        sockets->emplace(value, std::move(object));
    }
    SocketLockLeave();
    return value;
}

int SocketListen(SocketObject& socket, int backlog) {
    if (backlog < MinimumBacklog) {
        backlog = MinimumBacklog;
    }
    SocketLockEnter();
    bool bound = socket.bound;
    bool already = socket.listening;
    SocketLockLeave();
    // Linux would bind an unbound socket to every interface; refuse instead.
    if (!bound) {
        return SocketFail(FvWsaEInvalid);
    }
    // An RFCOMM socket may listen already: the channel is assigned at
    // listen, so FvSocketGetName listens first; a second listen would fail.
    if (!(already && socket.transport == Transport::Rfcomm) && listen(socket.fd, backlog) != 0) {
        const int error = errno;
        ListenerProblemSet("cannot listen: " + ListenerErrorText(error));
        return SocketFail(SocketErrorFromErrno(error));
    }
    char address[96];
    if (!already && FvSocketAddressText(socket.id, FvAddressLocal, address, sizeof(address)))
        ListenerListening(address);
    if (!already && socket.transport == Transport::Rfcomm)
        ListenerAdapterCheck();
    SocketLockEnter();
    socket.listening = true;
    SocketSelectArmLocked(socket);
    SocketLockLeave();
    return 0;
}

}  // namespace

SocketObject::~SocketObject() {
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    close(fd);
}

void SocketLockEnter() {
    pthread_rwlock_wrlock(&socketLock);
}

void SocketLockLeave() {
    pthread_rwlock_unlock(&socketLock);
}

std::shared_ptr<SocketObject> SocketGet(FvSocket socket) {
    // A worker asks for its own socket at every receive and send. The socket
    // this thread found last is kept here: finding it again touches only
    // that socket's own counts, where the table's lock is written by every
    // thread. A socket closed since is marked, so it is never found after
    // its close, as in the table.
    // The library is loaded with the program, so the thread's own copies lie
    // at a fixed offset: no lookup call at every use.
    thread_local FvSocket lastSocket [[gnu::tls_model("initial-exec")]] = FvInvalidSocket;
    thread_local std::weak_ptr<SocketObject> lastObject [[gnu::tls_model("initial-exec")]];
    std::shared_ptr<SocketObject> object;
    if (socket == lastSocket) {
        object = lastObject.lock();
        if (object && !object->closed.load()) {
            return object;
        }
        object.reset();
    }
    pthread_rwlock_rdlock(&socketLock);
    if (sockets != nullptr) {
        auto found = sockets->find(socket);
        if (found != sockets->end()) {
            object = found->second;
        }
    }
    pthread_rwlock_unlock(&socketLock);
    if (!object) {
        FvSetLastError(FvWsaENotSocket);
        return object;
    }
    lastSocket = socket;
    lastObject = object;
    return object;
}

std::shared_ptr<WaitableObject> SocketSelectedEventLocked(FvSocket socket) {
    if (sockets == nullptr) {
        return nullptr;
    }
    auto found = sockets->find(socket);
    return found == sockets->end() ? nullptr : found->second->selectEvent;
}

int FvNetStartup(uint16_t version) {
    // Version 2.0 and later of the interface are served (low byte: major).
    if ((version & 0xFF) < 2) {
        return 10092;  // version not supported
    }
    startups++;
    return 0;
}

int FvNetCleanup(void) {
    int count = startups.load();
    while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        return SocketFail(10093);  // no startup to match
    }
    return 0;
}

FvSocket FvSocketOpen(int family, int type, int protocol) {
    if (family != FvAfBluetooth) {
        SocketFail(FvWsaEAddressFamilyNotSupported);
        return FvInvalidSocket;
    }
    if (type != FvSockStream) {
        SocketFail(FvWsaESocketTypeNotSupported);
        return FvInvalidSocket;
    }
    if (protocol != FvBthProtoRfcomm && protocol != 0) {
        SocketFail(FvWsaEProtocolNotSupported);
        return FvInvalidSocket;
    }
    // Only listeners are opened here: each one is a new start of the service.
    ListenerAttemptBegin();
    if (!ListenerServedFolderCheck()) {
        SocketFail(FvWsaENetDown);
        return FvInvalidSocket;
    }
    Transport transport;
    if (!TransportResolve(&transport)) {
        return FvInvalidSocket;
    }
    int fd = transport == Transport::Rfcomm ? RfcommOpen() : TcpOpen();
    if (fd < 0) {
        return FvInvalidSocket;
    }
    std::shared_ptr<SocketObject> object(new (std::nothrow) SocketObject(fd, transport));
    if (!object) {
        close(fd);
        SocketFail(FvWsaENoBuffers);
        return FvInvalidSocket;
    }
    FvSocket value = SocketAdd(std::move(object));
    if (value == FvInvalidSocket) {
        SocketFail(FvWsaENoBuffers);
    }
    return value;
}

int FvSocketBind(FvSocket socket, const void* address, int length) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvSocketError;
    }
    FvBthAddress bth;
    if (address == nullptr || length < static_cast<int>(sizeof(bth))) {
        return SocketFail(FvWsaEFault);
    }
    memcpy(&bth, address, sizeof(bth));
    if (bth.addressFamily != FvAfBluetooth) {
        return SocketFail(FvWsaEAddressFamilyNotSupported);
    }
    // TCP binds to FVO_LISTEN: the Bluetooth address has nothing to say there.
    int result = object->transport == Transport::Rfcomm ? RfcommBind(object->fd, bth) : TcpBind(object->fd);
    if (result == 0) {
        SocketLockEnter();
        object->bound = true;
        SocketLockLeave();
    }
    return result;
}

int FvSocketGetName(FvSocket socket, void* address, int* length) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvSocketError;
    }
    if (address == nullptr || length == nullptr || *length < static_cast<int>(sizeof(FvBthAddress))) {
        return SocketFail(FvWsaEFault);
    }
    FvBthAddress bth;
    if (object->transport == Transport::Rfcomm) {
        SocketLockEnter();
        bool listenFirst = object->bound && !object->listening;
        SocketLockLeave();
        // Linux assigns a channel to a socket bound to channel 0 only when
        // it listens; listen now so that the name carries the real channel.
        if (listenFirst && SocketListen(*object, MinimumBacklog) != 0) {
            return FvSocketError;
        }
        if (RfcommNameGet(object->fd, &bth) != 0) {
            return FvSocketError;
        }
    } else {
        sockaddr_storage local;
        socklen_t localLength = sizeof(local);
        if (getsockname(object->fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
            return SocketFail(SocketErrorFromErrno(errno));
        }
        TcpAddressToBth(local, &bth);
    }
    memcpy(address, &bth, sizeof(bth));
    *length = sizeof(bth);
    return 0;
}

int FvSocketListen(FvSocket socket, int backlog) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvSocketError;
    }
    return SocketListen(*object, backlog);
}

FvSocket FvSocketAccept(FvSocket socket, void* address, int* length) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvInvalidSocket;
    }
    if (address != nullptr && (length == nullptr || *length < static_cast<int>(sizeof(FvBthAddress)))) {
        SocketFail(FvWsaEFault);
        return FvInvalidSocket;
    }
    sockaddr_storage peer;
    socklen_t peerLength = sizeof(peer);
    int fd;
    do {
        fd = accept4(object->fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int acceptError = errno;
    // Every accept, successful or not, lets the selection report the next
    // pending connection.
    SocketLockEnter();
    SocketSelectArmLocked(*object);
    SocketLockLeave();
    if (fd < 0) {
        SocketFail(SocketErrorFromErrno(acceptError));
        return FvInvalidSocket;
    }

    FvBthAddress bth;
    if (object->transport == Transport::Rfcomm) {
        // A connection that arrived while the listener asked for less than
        // it asks now was secured only to the old level: it is not served.
        SocketLockEnter();
        bool authenticate = object->authenticate;
        SocketLockLeave();
        if (!RfcommSecurityMet(fd, authenticate)) {
            close(fd);
            SocketFail(FvWsaEConnectionAborted);
            return FvInvalidSocket;
        }
        RfcommAddressToBth(peer, &bth);
    } else {
        TcpAcceptedPrepare(fd);
        TcpAddressToBth(peer, &bth);
    }
    std::shared_ptr<SocketObject> accepted(new (std::nothrow) SocketObject(fd, object->transport));
    if (!accepted) {
        close(fd);
        SocketFail(FvWsaENoBuffers);
        return FvInvalidSocket;
    }
    FvSocket value = SocketAdd(std::move(accepted));
    if (value == FvInvalidSocket) {
        SocketFail(FvWsaENoBuffers);
        return FvInvalidSocket;
    }
    if (address != nullptr) {
        memcpy(address, &bth, sizeof(bth));
        *length = sizeof(bth);
    }
    return value;
}

int FvSocketSetOption(FvSocket socket, int level, int option, const void* value, int length) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvSocketError;
    }
    const bool security = level == FvSolRfcomm && (option == FvSoBthAuthenticate || option == FvSoBthEncrypt);
    if (!security && !(level == FvSolSocket && option == FvSoRcvTimeo)) {
        return SocketFail(FvWsaENoProtocolOption);
    }
    uint32_t number;
    if (value == nullptr || length < static_cast<int>(sizeof(number))) {
        return SocketFail(FvWsaEFault);
    }
    memcpy(&number, value, sizeof(number));
    if (!security) {
        timeval limit = {static_cast<time_t>(number / 1000), static_cast<suseconds_t>(number % 1000 * 1000)};
        if (setsockopt(object->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
            return SocketFail(SocketErrorFromErrno(errno));
        }
        return 0;
    }
    bool on = number != 0;
    // Encryption has no switch of its own on Linux: every security level
    // above the lowest encrypts, so it is remembered only; authentication
    // sets the level, lowering it as well as raising it. On TCP neither
    // option has an effect. The choice is kept even when the kernel refuses
    // it, so that accept still holds connections to what was asked.
    SocketLockEnter();
    if (option == FvSoBthAuthenticate) {
        object->authenticate = on;
    } else {
        object->encrypt = on;
    }
    SocketLockLeave();
    if (option == FvSoBthAuthenticate && object->transport == Transport::Rfcomm &&
        RfcommSecuritySet(object->fd, on) != 0) {
        return FvSocketError;
    }
    return 0;
}

int FvSocketRecv(FvSocket socket, void* buffer, int length, int flags) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvSocketError;
    }
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return SocketFail(FvWsaEFault);
    }
    if (flags != 0 && flags != MSG_PEEK) {
        return SocketFail(FvWsaEOperationNotSupported);
    }
    ssize_t count;
    do {
        count = recv(object->fd, buffer, static_cast<size_t>(length), flags);
    } while (count < 0 && errno == EINTR);
    // A blocking socket answers EAGAIN only when its receive time-out has passed.
    if (count < 0 && errno == EAGAIN && !(fcntl(object->fd, F_GETFL) & O_NONBLOCK)) {
        return SocketFail(FvWsaETimedOut);
    }
    if (count < 0) {
        return SocketFail(SocketErrorFromErrno(errno));
    }
    return static_cast<int>(count);
}

int FvSocketSend(FvSocket socket, const void* buffer, int length, int flags) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvSocketError;
    }
    if (length < 0 || (buffer == nullptr && length > 0)) {
        return SocketFail(FvWsaEFault);
    }
    if (flags != 0) {
        return SocketFail(FvWsaEOperationNotSupported);
    }
    // A blocking send hands over every byte: a send cut short by a signal
    // goes on with the rest, so that a packet is never sent in part.
    if (!SocketSendAll(object->fd, buffer, static_cast<size_t>(length))) {
        return SocketFail(SocketErrorFromErrno(errno));
    }
    return length;
}

int FvSocketClose(FvSocket socket) {
    std::shared_ptr<SocketObject> object;
    SocketLockEnter();
    if (sockets != nullptr) {
        auto found = sockets->find(socket);
        if (found != sockets->end()) {
            object = std::move(found->second);
            object->closed.store(true);
            sockets->erase(found);
            SocketSelectDropLocked(*object);
        }
    }
    SocketLockLeave();
    if (!object) {
        return SocketFail(FvWsaENotSocket);
    }
    // Wakes calls blocked on the socket in other threads (recv returns 0,
    // accept fails); the descriptor itself is closed with the last reference.
    shutdown(object->fd, SHUT_RDWR);
    return 0;
}
