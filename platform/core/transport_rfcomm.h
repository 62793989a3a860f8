// The RFCOMM transport's seam for tests: the kernel calls that set and read
// the security level go through these pointers, so the option mapping and
// the check of accepted sockets can be tested on a machine without Bluetooth.
#pragma once

#include <sys/socket.h>

using RfcommSetSockOptFn = int (*)(int fd, int level, int option, const void* value, socklen_t length);
using RfcommGetSockOptFn = int (*)(int fd, int level, int option, void* value, socklen_t* length);
extern RfcommSetSockOptFn rfcommSetSockOpt;  // setsockopt unless a test replaces it
extern RfcommGetSockOptFn rfcommGetSockOpt;  // getsockopt unless a test replaces it
