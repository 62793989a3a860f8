// Setting the socket error numbers of fvplatform.h as the last-error value.
#pragma once

#include <cstdint>

#include "fvplatform.h"

// The socket error for an errno value.
uint32_t SocketErrorFromErrno(int error);
// Sets error as the last-error value and returns FvSocketError.
int SocketFail(uint32_t error);
