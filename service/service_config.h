// The service's three settings and their storage in the registry.
//
// The key "Services\fvobexsvc" of the local-machine root holds "Enabled",
// "Authenticated" and "Encrypted" as 32-bit numbers. The service never
// creates the key; whoever installs the service does.
#pragma once

#include <cstdint>

#include "fvobexsvc_control.h"

// Fills config in every case: each field 0 or 1, 0 when its value is missing
// or not a number. Returns 1 when the key opens, else 0 (all fields 0).
uint32_t ConfigRead(ServiceConfig* config);
// Stores the three fields unchanged and flushes the key. Returns 1 when the
// key opens and the flush succeeds, else 0: a value that never reaches the
// disk is not reported as stored.
uint32_t ConfigWrite(const ServiceConfig* config);
