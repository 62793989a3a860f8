// The device client's own part that activation shares: a device opened on
// a control connection that is already there.
#pragma once

#include <string>

#include "fvplatform.h"

// Opens the device on the connection fd, which the handle then owns (it is
// closed on failure too). FvInvalidHandle, with the last error set, when the
// host has no such device or does not answer.
FvHandle DeviceHandleOpen(int fd, const std::string& name, uint32_t access, uint32_t share);
