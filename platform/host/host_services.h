// The services of the host: registered under Services\ in the registry,
// loaded with dlopen, started with FVO_Init and reachable through the
// device named by their "Prefix" and "Index" ("FVO0:"). A service is never
// unloaded while one of its entry points runs.
#pragma once

#include <cstdint>
#include <string>

struct HostService;

// An open device: the service and the open context FVO_Open gave.
struct HostOpen {
    HostService* service;
    uintptr_t openContext;
};

// Adds to Services\fvobexsvc what is missing of "Dll", "Prefix" and
// "Index", and when the key is new also "Enabled", "Authenticated" and
// "Encrypted", each 1. False when the registry cannot be used.
bool ServiceDefaultsEnsure();

// Loads every service registered under Services\ that has a "Dll".
void ServicesLoadAll();

// Waits, at most timeoutMs, until every loaded service whose "Enabled" is
// stored non-zero answers the status code with 1 (it listens), or a
// listener could not be opened (FvListenerProblem).
void ServicesAwaitListening(uint32_t timeoutMs);

// Loads the service registered under Services\<name> unless it is loaded.
// True with its device name; false with a last-error value.
bool ServiceActivate(const std::string& name, std::string* device, uint32_t* error);

// FVO_Open on the device of that name; false with a last-error value.
bool DeviceOpen(const std::string& device, uint32_t access, uint32_t share, HostOpen* open, uint32_t* error);
// FVO_IOControl; *error is the last-error value it left (0 when none).
uint32_t DeviceIoControl(const HostOpen& open, uint32_t code, const uint8_t* input, uint32_t inputLength,
                         uint8_t* output, uint32_t outputLength, uint32_t* bytesReturned, uint32_t* error);
// FVO_Close.
void DeviceClose(const HostOpen& open);

// FVO_Deinit and then dlclose (the library's unload routine) for every
// loaded service, after the calls in progress have returned.
void ServicesUnloadAll();
