// ServerThreadMain, ServerAccept and ServerApplySecurity.
#include "server_thread.h"

#include "connection.h"
#include "service_config.h"
#include "service_record.h"
#include "service_state.h"
#include "worker_registry.h"

const char16_t ConnectivityEventName[] = u"system/events/bluetooth/ConnectivityChange";
FvCriticalSection listenerSecurityLock;

namespace {

// The listening socket while a server thread has one, for the security
// choices that CtlSetConfig stores; guarded by listenerSecurityLock. Socket
// values are never reused, so an option set on one just closed fails alone.
FvSocket liveListener = FvInvalidSocket;

// Reads the configuration and puts its security choices on the socket;
// with listenerSecurityLock held, so that of two callers the one that reads
// last also sets last.
uint32_t SecurityApplyLocked(FvSocket socket) {
    ServiceConfig config;
    if (!ConfigRead(&config))
        return 0;
    // Both options every time, so that a choice turned off takes effect as
    // a choice turned on does. Encryption is asked for only together with
    // authentication; the settings program ties the two in the same way.
    uint32_t authenticate = config.authenticate;
    uint32_t encrypt = config.authenticate ? config.encrypt : 0;
    // A platform that refuses an option still gets the connection accepted.
    FvSocketSetOption(socket, FvSolRfcomm, FvSoBthAuthenticate, &authenticate, sizeof(authenticate));
    FvSocketSetOption(socket, FvSolRfcomm, FvSoBthEncrypt, &encrypt, sizeof(encrypt));
    return 1;
}

void ListenerPublish(FvSocket socket) {
    FvLockEnter(&listenerSecurityLock);
    liveListener = socket;
    FvLockLeave(&listenerSecurityLock);
}

// What the server thread holds while it listens; each part none until made.
struct Listener {
    FvHandle acceptEvent;    // signalled when a connection can be accepted
    FvHandle connectivity;   // the platform's connectivity-change event
    FvSocket socket;         // the listening socket
    uint32_t recordHandle;   // of the registered service record; 0 when none
};

enum : uint32_t {
    WaitAccept = 0,
    WaitConnectivity = 1,
    WaitStop = 2,
};

// Every step up to the registered record; false at the first that fails.
bool ListenerOpen(Listener* listener) {
    listener->acceptEvent = FvEventCreate(0, 0, nullptr);
    if (!listener->acceptEvent)
        return false;
    listener->connectivity = FvEventOpen(ConnectivityAccess, 0, ConnectivityEventName);
    if (!listener->connectivity)
        return false;
    listener->socket = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    if (listener->socket == FvInvalidSocket)
        return false;
    // The security choices go on the socket before it can listen (the
    // platform may listen as early as getsockname): a peer that connects is
    // secured to the listener's level as its connection arrives. From here
    // on a newly stored configuration reaches the socket at once.
    ListenerPublish(listener->socket);
    if (!ServerApplySecurity(listener->socket))
        return false;
    FvBthAddress address = {};
    address.addressFamily = FvAfBluetooth;
    if (FvSocketBind(listener->socket, &address, sizeof(address)) != 0)
        return false;
    int length = sizeof(address);
    // The port member now holds the channel that the platform assigned.
    if (FvSocketGetName(listener->socket, &address, &length) != 0)
        return false;
    if (FvSocketEventSelect(listener->socket, listener->acceptEvent, FvFdAccept) != 0)
        return false;
    if (FvSocketListen(listener->socket, 1) != 0)
        return false;
    return ServiceRecordRegister(address.port, &listener->recordHandle);
}

// The record goes before the socket, so that no peer is sent to a channel
// that nobody listens on.
void ListenerClose(Listener* listener) {
    if (listener->recordHandle != 0)
        ServiceRecordDelete(listener->recordHandle);
    ListenerPublish(FvInvalidSocket);
    if (listener->socket != FvInvalidSocket)
        FvSocketClose(listener->socket);
    if (listener->connectivity)
        FvCloseHandle(listener->connectivity);
    if (listener->acceptEvent)
        FvCloseHandle(listener->acceptEvent);
}

void ListenerServe(Listener* listener, FvHandle stop) {
    const FvHandle events[] = {listener->acceptEvent, listener->connectivity, stop};
    for (;;) {
        uint32_t signalled = FvWaitForMultiple(3, events, FvInfinite);
        if (signalled == WaitAccept)
            ServerAccept(listener->socket);
        else if (signalled != WaitConnectivity)
            return;  // the stop event, or the wait failed
    }
}

}  // namespace

uint32_t ServerThreadMain(void*) {
    if (FvNetStartup(ServerNetVersion) != 0)
        return 0;
    // stopEvent is set before this thread is made and closed only after it ends.
    FvHandle stop = stopEvent;
    Listener listener = {};
    listener.socket = FvInvalidSocket;
    if (ListenerOpen(&listener)) {
        // A plain store: a stop that holds serviceLock meanwhile is waiting
        // for this very thread to end.
        running.store(1);
        ListenerServe(&listener, stop);
    }
    ListenerClose(&listener);
    FvNetCleanup();
    return 0;
}

void ServerAccept(FvSocket listening) {
    uint32_t secured = ServerApplySecurity(listening);
    FvBthAddress peer = {};
    int peerLength = sizeof(peer);
    // Accepted even when the configuration cannot be read: the accept event
    // fires again only after an accept, so a connection left pending would
    // hide every later one.
    FvSocket accepted = FvSocketAccept(listening, &peer, &peerLength);
    if (accepted == FvInvalidSocket)
        return;
    // Beyond the cap a connection is closed at once rather than queued.
    if (!secured || !WorkerAdmit()) {
        FvSocketClose(accepted);
        return;
    }
    // The accepted socket inherits the event selection; cancelling it makes
    // the socket blocking, as the worker needs.
    if (FvSocketEventSelect(accepted, 0, 0) != 0) {
        FvSocketClose(accepted);
        return;
    }
    ConnectionRecord* record = ConnectionCreate(accepted, ServiceRootFolder);
    if (!record) {
        FvSocketClose(accepted);
        return;
    }
    if (!WorkerStart(record))
        ConnectionDestroy(record);
}

uint32_t ServerApplySecurity(FvSocket socket) {
    FvLockEnter(&listenerSecurityLock);
    uint32_t read = SecurityApplyLocked(socket);
    FvLockLeave(&listenerSecurityLock);
    return read;
}

void ServerSecurityRefresh() {
    FvLockEnter(&listenerSecurityLock);
    if (liveListener != FvInvalidSocket)
        SecurityApplyLocked(liveListener);
    FvLockLeave(&listenerSecurityLock);
}
