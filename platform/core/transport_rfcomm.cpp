// The RFCOMM transport: kernel Bluetooth sockets. The Bluetooth device
// address of the 40-byte socket address is a 48-bit number; the kernel's
// bdaddr keeps it least significant byte first.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "listener_state.h"
#include "socket_errors.h"
#include "transport.h"
#include "transport_rfcomm.h"
#include "transport_rfcomm_abi.h"

RfcommSetSockOptFn rfcommSetSockOpt = setsockopt;
RfcommGetSockOptFn rfcommGetSockOpt = getsockopt;

namespace {

constexpr uint32_t ChannelAny = 0xFFFFFFFF;  // the interface's "any port", same as 0
constexpr uint32_t ChannelLast = 30;

void BdAddrFromNumber(uint64_t number, BdAddr* bdaddr) {
    for (int i = 0; i < 6; i++) {
        bdaddr->b[i] = static_cast<uint8_t>(number >> (8 * i));
    }
}

uint64_t BdAddrToNumber(const BdAddr& bdaddr) {
    uint64_t number = 0;
    for (int i = 5; i >= 0; i--) {
        number = (number << 8) | bdaddr.b[i];
    }
    return number;
}

}  // namespace

int RfcommOpen() {
    int fd = socket(AfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, BtProtoRfcomm);
    if (fd < 0) {
        int error = errno;
        std::string text = std::string("no RFCOMM sockets in this kernel (") + strerror(error) +
                           "); load the bluetooth and rfcomm modules or set FVO_TRANSPORT=tcp";
        ListenerProblemSet(text);
        FvSetLastError(SocketErrorFromErrno(error));
        return -1;
    }
    return fd;
}

int RfcommBind(int fd, const FvBthAddress& bth) {
    uint32_t channel = bth.port == ChannelAny ? 0 : bth.port;
    if (channel > ChannelLast) {
        return SocketFail(FvWsaEInvalid);
    }
    SockaddrRc address{};
    address.family = AfBluetooth;
    BdAddrFromNumber(bth.btAddr, &address.bdaddr);
    address.channel = static_cast<uint8_t>(channel);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ListenerProblemSet("cannot listen on RFCOMM channel " + std::to_string(channel) + ": " + ListenerErrorText(error));
        return SocketFail(SocketErrorFromErrno(error));
    }
    return 0;
}

void RfcommAddressToBth(const sockaddr_storage& address, FvBthAddress* bth) {
    SockaddrRc rc;
    memcpy(&rc, &address, sizeof(rc));
    *bth = FvBthAddress{};
    bth->addressFamily = FvAfBluetooth;
    bth->btAddr = BdAddrToNumber(rc.bdaddr);
    bth->port = rc.channel;
}

int RfcommNameGet(int fd, FvBthAddress* bth) {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return SocketFail(SocketErrorFromErrno(errno));
    }
    RfcommAddressToBth(local, bth);
    return 0;
}

namespace {

// Authentication means a device that a person accepted: High asks for a key
// made with MITM protection (Secure Simple Pairing by numeric comparison or
// passkey, or a legacy PIN of 16 digits) or stored as such, so that a
// silent "just works" pairing, which Medium takes, is refused. Without
// authentication the level is Low whatever the encrypt option says: the
// settings tie encryption to authentication, and on Linux every level above
// Low encrypts, so High also means an encrypted link.
uint8_t SecurityLevel(bool authenticate) {
    return authenticate ? BtSecurityHigh : BtSecurityLow;
}

}  // namespace

int RfcommSecuritySet(int fd, bool authenticate) {
    // The kernel copies a listener's level to each connection as it arrives
    // and secures the link to it before the connection can be accepted.
    BtSecurityOption security{};
    security.level = SecurityLevel(authenticate);
    if (rfcommSetSockOpt(fd, SolBluetooth, BtSecurity, &security, sizeof(security)) != 0) {
        return SocketFail(SocketErrorFromErrno(errno));
    }
    return 0;
}

bool RfcommSecurityMet(int fd, bool authenticate) {
    BtSecurityOption security{};
    socklen_t length = sizeof(security);
    if (rfcommGetSockOpt(fd, SolBluetooth, BtSecurity, &security, &length) != 0 || length < 1) {
        return false;
    }
    return security.level >= SecurityLevel(authenticate);
}
