// A client of the local SDP server: bluetoothd's Unix socket (/var/run/sdp,
// there only when bluetoothd runs with --compat; FVO_SDP_SOCKET overrides
// the path). A record registered over a connection lives as long as that
// connection stays open, so each registered record keeps its own.
#pragma once

#include <cstdint>

struct SdpConnection {
    int fd = -1;                   // the Unix stream socket; -1 when not connected
    uint16_t nextTransaction = 1;  // transaction id of the next request
};

// The server's socket path.
const char* SdpServerPath();
// Connects to the server; 0, or a socket error number (also set as the last
// error).
uint32_t SdpConnect(SdpConnection* connection);
// Registers a record (an SDP data element sequence); the server's handle
// comes back in *handle. 0 or a socket error number.
uint32_t SdpRecordRegister(SdpConnection* connection, const uint8_t* record, uint32_t length, uint32_t* handle);
// Removes the record of that handle. 0 or a socket error number.
uint32_t SdpRecordDelete(SdpConnection* connection, uint32_t handle);
void SdpDisconnect(SdpConnection* connection);
