// errno values of the kernel's socket calls as socket error numbers.
#include "socket_errors.h"

#include <errno.h>

#include "fvplatform.h"

// Translates an errno value into the socket error that callers see, and SocketFail records such an
// error for the calling thread's failed call. Several errno values may share one result, so the
// original cannot be recovered from it.
uint32_t SocketErrorFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return FvWsaEAccess;
    case EFAULT:
        return FvWsaEFault;
    case EINVAL:
    case EBADFD:
        return FvWsaEInvalid;
    // FvSocketRecv filters out a blocking socket's expired time-out first, since that also arrives
    // as EAGAIN.
    case EAGAIN:
        return FvWsaEWouldBlock;
    case EBADF:
    case ENOTSOCK:
        return FvWsaENotSocket;
    case ENOPROTOOPT:
        return FvWsaENoProtocolOption;
    case EPROTONOSUPPORT:
        return FvWsaEProtocolNotSupported;
    case EOPNOTSUPP:
        return FvWsaEOperationNotSupported;
    case EAFNOSUPPORT:
        return FvWsaEAddressFamilyNotSupported;
    case EADDRINUSE:
        return FvWsaEAddressInUse;
    case EADDRNOTAVAIL:
        return FvWsaEAddressNotAvailable;
    case ECONNABORTED:
        return FvWsaEConnectionAborted;
    case ECONNRESET:
    case EPIPE:
        return FvWsaEConnectionReset;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE:
        return FvWsaENoBuffers;
    case ENOTCONN:
        return FvWsaENotConnected;
    case ETIMEDOUT:
        return FvWsaETimedOut;
    // EINTR would land here too, so FvSocketRecv and FvSocketAccept retry it before translating.
    default:
        return FvWsaENetDown;
    }
}

int SocketFail(uint32_t error) {
    FvSetLastError(error);
    return FvSocketError;
}
