// The service's control interface, as the settings program, fvctl and the
// service itself know it: the control codes of FVO_IOControl (device type
// 0x0104 in the upper 16 bits, function number times 4 below: buffered, any
// access) and the 12-byte ServiceConfig that CtlGetConfig and CtlSetConfig
// carry.
#pragma once

#include <cstdint>

enum : uint32_t {
    CtlStart = 0x01040004,      // function 1: start when not running
    CtlStop = 0x01040008,       // function 2
    CtlRestart = 0x0104000C,    // function 3: stop, then start afresh
    CtlStatus = 0x01040020,     // function 8: out 4 bytes, 0 stopped / 1 running
    CtlSetConfig = 0x01040FA0,  // function 1000: in the 12-byte ServiceConfig
    CtlGetConfig = 0x01040FA4,  // function 1001: out the 12-byte ServiceConfig
    CtlConnections = 0x01041130,  // function 1100: out a ServiceConnectionsHead and its records
};

// 12 bytes, host byte order, in this order.
struct ServiceConfig {
    uint32_t enabled;       // serve: start the server at load and on start requests
    uint32_t encrypt;       // ask for encryption; only together with authenticate
    uint32_t authenticate;  // ask incoming connections for authentication
};
static_assert(sizeof(ServiceConfig) == 12, "ServiceConfig travels as 12 bytes");

// CtlConnections: the connections served now, for the host's status. The
// output holds the head and then `listed` records, as many as fit; a room
// smaller than the head fails the call.
struct ServiceConnectionsHead {
    uint32_t connections;  // served now
    uint32_t listed;       // records that follow
    uint32_t most;         // served at once at most (FVO_MAX_CONNECTIONS)
    uint32_t refused;      // connections refused at that cap since the service was loaded
};

struct ServiceConnectionInfo {
    uint32_t id;            // the connection's number in the log
    uint32_t seconds;       // connected for
    uint64_t received;      // bytes from the peer
    uint64_t sent;          // bytes to the peer
    uint64_t objectBytes;   // of the transfer in progress
    uint64_t objectSize;    // its size when known, else 0
    char peer[64];          // UTF-8, NUL-terminated: "tcp 127.0.0.1:41234"
    char activity[192];     // UTF-8, NUL-terminated: the transfer in progress; empty when idle
};
