// Fault injection and observation at the platform's boundary. The test
// binary defines a few platform calls itself; the service library's calls
// reach these first, and they pass on to the real platform through
// RTLD_NEXT unless a fault is asked for.
#pragma once

#include <cstdint>
#include <vector>

struct OptionCall {
    int level;
    int option;
    uint32_t value;
};

void FakesReset();
// Server threads of the service: made so far, alive now, most alive at once.
unsigned ServerThreadsCreated();
unsigned ServerThreadsLive();
unsigned ServerThreadsMostAlive();
// The service's worker thread handles made since the last reset, in order,
// and whether the service has closed one of them.
std::vector<intptr_t> WorkerThreads();
bool WorkerThreadReleased(intptr_t thread);
// The service's worker threads alive now, counted from just before they start.
unsigned WorkerThreadsLive();
// Makes the service's worker threads fail to start.
void WorkerThreadsFail(bool fail);
// Makes FvRegFlushKey fail.
void RegistryFlushFail(bool fail);
// The security options (RFCOMM level) set since the last reset.
std::vector<OptionCall> OptionCalls();
// The service's listening-socket steps since the last reset, in order: an
// OptionCall for each option set, and these markers for the steps after
// which a peer can connect.
constexpr int StepName = -1;    // FvSocketGetName (the platform may listen there)
constexpr int StepListen = -2;  // FvSocketListen
std::vector<OptionCall> ListenerSteps();
