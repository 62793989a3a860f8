// The RFCOMM transport's seam for tests: the kernel call that sets the
// security level goes through this pointer, so the option mapping can be
// checked on a machine without Bluetooth.
#pragma once

#include <sys/socket.h>

using RfcommSetSockOptFn = int (*)(int fd, int level, int option, const void* value, socklen_t length);
extern RfcommSetSockOptFn rfcommSetSockOpt;  // setsockopt unless a test replaces it
