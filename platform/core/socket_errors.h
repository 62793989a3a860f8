// Socket error numbers that the socket calls leave as the last-error value,
// numbered as callers of a Winsock-style interface know them.
#pragma once

#include <cstdint>

#include "fvplatform.h"  // FvWsaETimedOut

enum : uint32_t {
    FvWsaEAccess = 10013,                    // permission denied (a privileged port)
    FvWsaEFault = 10014,                     // an address or length argument is unusable
    FvWsaEInvalid = 10022,                   // invalid argument, or a call out of order
    FvWsaEWouldBlock = 10035,                // nothing pending on a socket in event-select mode
    FvWsaENotSocket = 10038,                 // not a socket of this library (or closed)
    FvWsaENoProtocolOption = 10042,          // unknown option or level
    FvWsaEProtocolNotSupported = 10043,
    FvWsaESocketTypeNotSupported = 10044,
    FvWsaEOperationNotSupported = 10045,
    FvWsaEAddressFamilyNotSupported = 10047, // no such transport here (no RFCOMM in the kernel)
    FvWsaEAddressInUse = 10048,
    FvWsaEAddressNotAvailable = 10049,
    FvWsaENetDown = 10050,                   // the local SDP server cannot be reached
    FvWsaEConnectionAborted = 10053,
    FvWsaEConnectionReset = 10054,
    FvWsaENoBuffers = 10055,                 // out of memory or descriptors
    FvWsaENotConnected = 10057,
    FvWsaServiceNotFound = 10108,            // no registered record has that handle
};

// The socket error for an errno value.
uint32_t SocketErrorFromErrno(int error);
// Sets error as the last-error value and returns FvSocketError.
int SocketFail(uint32_t error);
