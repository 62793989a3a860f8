// The interposed platform calls behind platform_fakes.h.
#include "platform_fakes.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "fvplatform.h"

namespace {

std::atomic<unsigned> serverCreated{0};
std::atomic<unsigned> serverLive{0};
std::atomic<unsigned> serverMost{0};
std::atomic<unsigned> workersLive{0};
std::atomic<bool> workersFail{false};
std::atomic<bool> flushFail{false};
std::mutex optionLock;
std::vector<OptionCall> steps;  // options and markers, guarded by optionLock

void StepAdd(OptionCall step) {
    std::lock_guard<std::mutex> hold(optionLock);
    steps.push_back(step);
}
// Never destroyed: the service's unload routine still closes handles at exit.
std::mutex& workerLock = *new std::mutex;
std::vector<FvHandle>& workerThreads = *new std::vector<FvHandle>;  // made since the last reset
std::vector<FvHandle>& workersClosed = *new std::vector<FvHandle>;  // of those, the ones the service closed

template <typename Fn>
Fn RealCall(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Looked up before main: the unload test's copy of the library closes its
// handles inside dlclose, where a first dlsym would wait for the loader's
// lock that dlclose holds.
const auto realCloseHandle = RealCall<int (*)(FvHandle)>("FvCloseHandle");

// Whether code lives in the service library (and not in this binary).
bool InService(const void* code) {
    Dl_info info = {};
    return dladdr(code, &info) != 0 && info.dli_fname && strstr(info.dli_fname, "libfvobexsvc");
}

// A thread routine of the service with its argument, run by a wrapper that
// takes the thread off its live count when the routine returns.
struct CountedStart {
    FvThreadRoutine routine;
    void* argument;
    std::atomic<unsigned>* live;
};

uint32_t ThreadCounted(void* raw) {
    CountedStart start = *static_cast<CountedStart*>(raw);
    delete static_cast<CountedStart*>(raw);
    uint32_t result = start.routine(start.argument);
    --*start.live;
    return result;
}

}  // namespace

void FakesReset() {
    serverCreated = 0;
    serverMost = serverLive.load();
    workersFail = false;
    flushFail = false;
    {
        std::lock_guard<std::mutex> hold(workerLock);
        workerThreads.clear();
        workersClosed.clear();
    }
    std::lock_guard<std::mutex> hold(optionLock);
    steps.clear();
}

std::vector<intptr_t> WorkerThreads() {
    std::lock_guard<std::mutex> hold(workerLock);
    return workerThreads;
}

bool WorkerThreadReleased(intptr_t thread) {
    std::lock_guard<std::mutex> hold(workerLock);
    return std::find(workersClosed.begin(), workersClosed.end(), thread) != workersClosed.end();
}

unsigned WorkerThreadsLive() {
    return workersLive;
}

unsigned ServerThreadsCreated() {
    return serverCreated;
}

unsigned ServerThreadsLive() {
    return serverLive;
}

unsigned ServerThreadsMostAlive() {
    return serverMost;
}

void WorkerThreadsFail(bool fail) {
    workersFail = fail;
}

void RegistryFlushFail(bool fail) {
    flushFail = fail;
}

std::vector<OptionCall> OptionCalls() {
    std::lock_guard<std::mutex> hold(optionLock);
    std::vector<OptionCall> options;
    for (const OptionCall& step : steps) {
        if (step.level >= 0)
            options.push_back(step);
    }
    return options;
}

std::vector<OptionCall> ListenerSteps() {
    std::lock_guard<std::mutex> hold(optionLock);
    return steps;
}

extern "C" {

// The server thread is the service's only thread without an argument;
// workers get their connection record.
FvHandle FvThreadCreate(FvThreadRoutine routine, void* argument) {
    static auto real = RealCall<FvHandle (*)(FvThreadRoutine, void*)>("FvThreadCreate");
    if (!InService(reinterpret_cast<const void*>(routine)))
        return real(routine, argument);
    if (argument) {
        if (workersFail) {
            FvSetLastError(FvErrorNotEnoughMemory);
            return 0;
        }
        ++workersLive;
        auto* start = new CountedStart{routine, argument, &workersLive};
        FvHandle thread = real(ThreadCounted, start);
        if (!thread) {
            delete start;
            --workersLive;
            return 0;
        }
        std::lock_guard<std::mutex> hold(workerLock);
        workerThreads.push_back(thread);
        return thread;
    }
    // Counted as alive from here, so that a thread not yet running counts too.
    ++serverCreated;
    unsigned live = ++serverLive;
    unsigned most = serverMost.load();
    while (live > most && !serverMost.compare_exchange_weak(most, live)) {
    }
    auto* start = new CountedStart{routine, argument, &serverLive};
    FvHandle thread = real(ThreadCounted, start);
    if (!thread) {
        delete start;
        --serverLive;
    }
    return thread;
}

int FvSocketSetOption(FvSocket socket, int level, int option, const void* value, int length) {
    static auto real = RealCall<int (*)(FvSocket, int, int, const void*, int)>("FvSocketSetOption");
    uint32_t number = 0;
    if (value && length == sizeof(number))
        memcpy(&number, value, sizeof(number));
    // Only the security options: every worker also sets its receive time-out.
    if (level == FvSolRfcomm)
        StepAdd(OptionCall{level, option, number});
    return real(socket, level, option, value, length);
}

int FvSocketGetName(FvSocket socket, void* address, int* length) {
    static auto real = RealCall<int (*)(FvSocket, void*, int*)>("FvSocketGetName");
    StepAdd(OptionCall{StepName, 0, 0});
    return real(socket, address, length);
}

int FvSocketListen(FvSocket socket, int backlog) {
    static auto real = RealCall<int (*)(FvSocket, int)>("FvSocketListen");
    StepAdd(OptionCall{StepListen, 0, 0});
    return real(socket, backlog);
}

int FvCloseHandle(FvHandle handle) {
    {
        std::lock_guard<std::mutex> hold(workerLock);
        if (std::find(workerThreads.begin(), workerThreads.end(), handle) != workerThreads.end())
            workersClosed.push_back(handle);
    }
    return realCloseHandle(handle);
}

int32_t FvRegFlushKey(FvKey key) {
    static auto real = RealCall<int32_t (*)(FvKey)>("FvRegFlushKey");
    if (flushFail)
        return FvErrorAccessDenied;
    return real(key);
}

}  // extern "C"
