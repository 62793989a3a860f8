// The options page's client of the service: the device "FVO0:", the
// configuration record and the control codes that carry it.
#pragma once

#include <cstdint>

#include "fvobexsvc_control.h"
#include "fvplatform.h"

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
