// The two transports behind the Bluetooth socket family: kernel RFCOMM
// sockets, or TCP on the configured address. Each file of a transport turns
// the 40-byte Bluetooth socket address into its own and back.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "fvplatform.h"

enum class Transport {
    Tcp,
    Rfcomm,
};

// The transport that FVO_TRANSPORT names now ("auto": RFCOMM when the
// kernel has it, else TCP). False, with the last error set, when the
// setting is none of rfcomm, tcp and auto.
bool TransportResolve(Transport* transport);
// Whether socket(AF_BLUETOOTH, SOCK_STREAM, BTPROTO_RFCOMM) works here;
// asked once a process.
bool RfcommAvailable();

// TCP (transport_tcp.cpp). Descriptors are made close-on-exec.
// A numeric "ADDRESS:PORT" (IPv6 in brackets) as a socket address; false
// when it is not one.
bool TcpListenAddressParse(const std::string& listen, sockaddr_storage* address, socklen_t* length);
int TcpOpen();  // a stream socket of the family of FVO_LISTEN; -1 with the last error set
int TcpBind(int fd);  // binds to FVO_LISTEN; 0, or FvSocketError with the last error set
void TcpAddressToBth(const sockaddr_storage& address, FvBthAddress* bth);
void TcpAcceptedPrepare(int fd);

// RFCOMM (transport_rfcomm.cpp).
int RfcommOpen();
int RfcommBind(int fd, const FvBthAddress& bth);
int RfcommNameGet(int fd, FvBthAddress* bth);  // 0, or FvSocketError
void RfcommAddressToBth(const sockaddr_storage& address, FvBthAddress* bth);
// Applies the authenticate option (the kernel's security level) to fd.
int RfcommSecuritySet(int fd, bool authenticate);
// Whether an accepted socket's level meets what authenticate asks; false
// also when the level cannot be read.
bool RfcommSecurityMet(int fd, bool authenticate);
