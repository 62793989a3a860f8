// A stand-in for the service's device, linked into the test binary in
// place of the platform's device client so that refusals and a missing
// device can be arranged. Every other handle goes to the real platform.
#pragma once

#include <cstdint>
#include <vector>

#include "service_client.h"

struct FakeCall {
    uint32_t code;
    ServiceConfig record;  // what CtlSetConfig carried; zeros otherwise
};

struct FakeService {
    bool deviceExists;        // FvCreateFile(u"FVO0:") finds it
    bool activationWorks;     // FvActivateService hands back a device
    bool getFails;
    bool setFails;
    ServiceConfig stored;     // answered to CtlGetConfig, replaced by CtlSetConfig
    std::vector<FakeCall> calls;
    int opens;
    int activations;
    int closes;
};

extern FakeService fake;

// A present device holding the record, with nothing called yet.
void FakeReset(ServiceConfig stored);
