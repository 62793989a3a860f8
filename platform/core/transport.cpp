// Which transport serves the Bluetooth socket family in this process.
#include "transport.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "admin_notice.h"
#include "config.h"
#include "listener_state.h"
#include "socket_errors.h"
#include "transport_rfcomm_abi.h"

namespace {

// Turns the transport setting into the transport to use. An explicit "tcp" or "rfcomm" is taken
// without asking the kernel; "auto" depends on a probe that opens one RFCOMM socket and closes it
// again. The probe runs once, and its answer and errno stay in the variables below, which
// TransportResolve reads after RfcommAvailable has gone through pthread_once.
pthread_once_t probeOnce = PTHREAD_ONCE_INIT;
bool rfcommAvailable = false;
int rfcommProbeError = 0;

std::atomic<bool> saidFallback{false};

void RfcommProbe() {
    int fd = socket(AfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, BtProtoRfcomm);
    if (fd < 0) {
        // Saved for the message in TransportResolve, which may be put together long after errno
        // has changed.
        rfcommProbeError = errno;
        return;
    }
    close(fd);
    rfcommAvailable = true;
}

}  // namespace

bool RfcommAvailable() {
    pthread_once(&probeOnce, RfcommProbe);
    return rfcommAvailable;
}

bool TransportResolve(Transport* transport) {
    std::string setting = ConfigTransport();
    if (setting == "tcp") {
        *transport = Transport::Tcp;
        return true;
    }
    // No probe here: without kernel support, RfcommOpen fails and no fallback to TCP takes place.
    if (setting == "rfcomm") {
        *transport = Transport::Rfcomm;
        return true;
    }
    if (setting == "auto") {
        if (RfcommAvailable()) {
            *transport = Transport::Rfcomm;
            return true;
        }
        std::string text = std::string("the kernel has no RFCOMM sockets (") + strerror(rfcommProbeError) +
                           "); serving OBEX over TCP on " + ConfigListen() + " instead";
        AdminNoticeOnce(&saidFallback, text.c_str());
        *transport = Transport::Tcp;
        return true;
    }
    ListenerProblemSet("FVO_TRANSPORT=" + setting + " is none of rfcomm, tcp and auto");
    FvSetLastError(FvWsaEInvalid);
    return false;
}
