// The options page's client of the service: the device "FVO0:", the
// configuration record and the control codes that carry it.
#pragma once

#include <cstdint>

#include "fvplatform.h"

// 12 bytes, host byte order, in this order.
struct ServiceConfig {
    uint32_t enabled;       // the service serves
    uint32_t encrypt;       // connections are asked to be encrypted
    uint32_t authenticate;  // connections are asked to be authenticated
};
static_assert(sizeof(ServiceConfig) == 12, "the service exchanges 12 bytes");

enum : uint32_t {
    CtlStart = 0x01040004,
    CtlStop = 0x01040008,
    CtlSetConfig = 0x01040FA0,
    CtlGetConfig = 0x01040FA4,
};

// The program's copy of the configuration, mirrored by the check boxes.
extern ServiceConfig currentConfig;

// An open handle of the service's device, or FvInvalidHandle.
FvHandle OpenServiceDevice();
// Non-zero when currentConfig was read from the service; all 0 otherwise.
int ReadServiceConfig();
// Non-zero when the record was stored and the start or stop succeeded.
int ApplyServiceConfig();
// CtlStart when enabled is non-zero, else CtlStop; the call's result.
int SendStartStop(FvHandle device, uint32_t enabled);
