// Event selection for accept: one poller thread per process watches every
// selected listening socket with epoll. Each socket is registered one-shot:
// a pending connection signals its event once, and the registration fires
// again only after the next accept re-arms it, as event selection promises.
// While selected, a socket is non-blocking (an accept with nothing pending
// fails instead of hanging); cancelling the selection makes it blocking again.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "socket_errors.h"
#include "socket_object.h"

namespace {

int pollFd = -1;  // the poller's epoll descriptor, made once
pthread_once_t pollerOnce = PTHREAD_ONCE_INIT;

void* PollerMain(void*) {
    epoll_event ready[16];
    for (;;) {
        int count = epoll_wait(pollFd, ready, 16, -1);
        if (count < 0 && errno != EINTR) {
            return nullptr;
        }
        for (int i = 0; i < count; i++) {
            // The key is the socket's value, never reused, so an event of a
            // socket closed meanwhile finds nothing.
            SocketLockEnter();
            std::shared_ptr<WaitableObject> event = SocketSelectedEventLocked(static_cast<FvSocket>(ready[i].data.u64));
            SocketLockLeave();
            if (event) {
                EventSignal(*event);
            }
        }
    }
}

void PollerStart() {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        return;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pollFd = fd;
    if (pthread_create(&thread, &attributes, PollerMain, nullptr) != 0) {
        pollFd = -1;
        close(fd);
    }
    pthread_attr_destroy(&attributes);
}

void BlockingSet(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
}

}  // namespace

void SocketSelectArmLocked(SocketObject& socket) {
    // A socket that does not listen yet reports nothing: an unconnected TCP
    // socket would read as hung up. FvSocketListen arms it.
    if (!socket.selectEvent || !socket.listening || pollFd < 0) {
        return;
    }
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLONESHOT;
    interest.data.u64 = static_cast<uint64_t>(socket.id);
    if (epoll_ctl(pollFd, socket.inPoller ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket.fd, &interest) == 0) {
        socket.inPoller = true;
    }
}

void SocketSelectDropLocked(SocketObject& socket) {
    if (socket.inPoller) {
        epoll_ctl(pollFd, EPOLL_CTL_DEL, socket.fd, nullptr);
        socket.inPoller = false;
    }
    socket.selectEvent.reset();
}

int FvSocketEventSelect(FvSocket socket, FvHandle event, int32_t networkEvents) {
    std::shared_ptr<SocketObject> object = SocketGet(socket);
    if (!object) {
        return FvSocketError;
    }
    if (networkEvents == 0) {
        SocketLockEnter();
        SocketSelectDropLocked(*object);
        SocketLockLeave();
        BlockingSet(object->fd, true);
        return 0;
    }
    if (networkEvents != FvFdAccept) {
        return SocketFail(FvWsaEInvalid);  // only accept readiness is reported
    }
    std::shared_ptr<WaitableObject> waitable = WaitableGet(event);
    if (!waitable || waitable->kind != HandleKind::Event) {
        return SocketFail(FvErrorInvalidHandle);
    }
    pthread_once(&pollerOnce, PollerStart);
    if (pollFd < 0) {
        return SocketFail(FvWsaENoBuffers);
    }
    BlockingSet(object->fd, false);
    SocketLockEnter();
    object->selectEvent = std::move(waitable);
    SocketSelectArmLocked(*object);
    SocketLockLeave();
    return 0;
}
