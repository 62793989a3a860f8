// Loading, calling and unloading the host's services.
#include "host_services.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "ascii.h"
#include "fvplatform.h"
#include "fvplatform_host.h"
#include "notice.h"
#include "text_utf8.h"

namespace {

using InitRoutine = uint32_t (*)(uintptr_t context);
using DeinitRoutine = uint32_t (*)(uintptr_t deviceContext);
using OpenRoutine = uintptr_t (*)(uintptr_t deviceContext, uint32_t access, uint32_t shareMode);
using CloseRoutine = uint32_t (*)(uintptr_t openContext);
using IoControlRoutine = uint32_t (*)(uintptr_t openContext, uint32_t code, const uint8_t* input,
                                      uint32_t inputLength, uint8_t* output, uint32_t outputLength,
                                      uint32_t* bytesReturned);

const char16_t DefaultServiceKey[] = u"Services\\fvobexsvc";

}  // namespace

// A record is filled in by ServiceLoad before it enters the table; from then on only loaded and
// calls change. That is why the routines and deviceContext can be read without tableLock during a
// call that CallEnter has counted.
struct HostService {
    std::string name;        // its key below Services\ ("fvobexsvc")
    std::string device;      // Prefix, Index and ':' ("FVO0:")
    void* library;           // from dlopen
    uintptr_t deviceContext; // what FVO_Init answered
    InitRoutine init;
    DeinitRoutine deinit;
    OpenRoutine open;
    CloseRoutine close;
    IoControlRoutine ioControl;
    bool loaded;             // false once unloading began; guarded by tableLock
    uint32_t calls;          // entry points running now; guarded by tableLock
};

namespace {

// Where both locks are needed, loadLock is taken before tableLock. A service's FVO_Init and
// FVO_Deinit run with loadLock held, so they must not come back into ServiceActivate,
// ServicesLoadAll or ServicesUnloadAll on the same thread.
pthread_mutex_t loadLock = PTHREAD_MUTEX_INITIALIZER;   // one load or unload at a time
// Held for short table work and not across an entry point, so a slow call in one service does not
// stop lookups of the others.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;  // the table and each service's calls
// Shared by all services and used with tableLock: signalled when the calls of any one of them fall
// to 0, so a waiter has to look at its own service again.
pthread_cond_t callsDone = PTHREAD_COND_INITIALIZER;
// Services stay in memory until the process ends, so a HostOpen never dangles.
std::vector<HostService*> services;
bool closing = false;  // set by ServicesUnloadAll: nothing loads after it; guarded by loadLock

// Any answer but "not found" counts as present, so a value that exists with an unexpected type, or
// that cannot be read, is not overwritten with a default.
bool ValueExists(FvKey key, const char16_t* name) {
    return FvRegQueryValue(key, name, nullptr, nullptr, nullptr) != FvErrorFileNotFound;
}

// Asks for type and size first, then reads into a buffer of that size. Sizes are in bytes: "FVO"
// stored with its NUL is 8 bytes, 4 units, and 3 characters once the NUL is stripped. An odd size
// cannot be UTF-16 and is refused.
bool TextRead(FvKey key, const char16_t* name, std::string* text) {
    uint32_t type = 0;
    uint32_t size = 0;
    if (FvRegQueryValue(key, name, &type, nullptr, &size) != 0 || type != FvRegString || size % 2 != 0)
        return false;
    std::u16string wide(size / 2, u'\0');
    if (FvRegQueryValue(key, name, &type, reinterpret_cast<uint8_t*>(wide.data()), &size) != 0)
        return false;
    while (!wide.empty() && wide.back() == u'\0')
        wide.pop_back();
    return TextToUtf8(wide, text);
}

// The stored size is in bytes and includes the NUL: "FVO" gives (3 + 1) * 2 = 8.
void TextWrite(FvKey key, const char16_t* name, const char16_t* text) {
    const std::u16string value(text);
    FvRegSetValue(key, name, FvRegString, reinterpret_cast<const uint8_t*>(value.c_str()),
                  static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t)));
}

void NumberWrite(FvKey key, const char16_t* name, uint32_t value) {
    FvRegSetValue(key, name, FvRegDword, reinterpret_cast<const uint8_t*>(&value), sizeof(value));
}

// Said on standard error once for each thing, for the administrator.
void HostNotice(const std::string& text) {
    NoticeOnce("fvhost", text);
}

bool ServiceKeyOpen(const std::string& name, FvKey* key) {
    std::u16string wideName;
    TextFromUtf8(name, &wideName);
    return FvRegOpenKey(FvKeyLocalMachine, (u"Services\\" + wideName).c_str(), key) == 0;
}

// "Enabled" of Services\<name>: a service stored as disabled starts nothing.
bool ServiceEnabled(const std::string& name) {
    FvKey key = 0;
    if (!ServiceKeyOpen(name, &key))
        return false;
    uint32_t enabled = 0;
    uint32_t size = sizeof(enabled);
    uint32_t type = 0;
    const bool read = FvRegQueryValue(key, u"Enabled", &type, reinterpret_cast<uint8_t*>(&enabled), &size) == 0;
    FvRegCloseKey(key);
    // A missing value or one of another type counts as disabled, as does a missing key above.
    return read && type == FvRegDword && enabled != 0;
}

// Call with tableLock held. Unloaded records stay in the table, so loaded has to be tested as well
// as the name, which must match exactly, case included.
HostService* ServiceFind(const std::string& name) {
    for (HostService* service : services) {
        if (service->loaded && service->name == name)
            return service;
    }
    return nullptr;
}

// Call with tableLock held. Case is ignored for ASCII letters, so "fvo0:" finds "FVO0:".
HostService* DeviceFind(const std::string& device) {
    for (HostService* service : services) {
        if (service->loaded && AsciiEqualNoCase<char>(service->device, device))
            return service;
    }
    return nullptr;
}

// Routine is deduced from the field passed in, so each entry point gets its own function type. The
// field is left as it was when the symbol is missing.
template <typename Routine>
bool SymbolGet(void* library, const char* name, Routine* routine) {
    void* address = dlsym(library, name);
    if (address == nullptr)
        return false;
    *routine = reinterpret_cast<Routine>(address);
    return true;
}

// Loads Services\<name>; loadLock held. False with a last-error value.
bool ServiceLoad(const std::string& name, uint32_t* error) {
    // Tested under loadLock, the lock ServicesUnloadAll sets it under, so a load cannot slip in
    // after the final unload.
    if (closing) {
        *error = FvErrorServiceNotActive;
        return false;
    }
    FvKey key = 0;
    if (!ServiceKeyOpen(name, &key)) {
        *error = FvErrorFileNotFound;
        return false;
    }
    std::string dll;
    std::string prefix;
    uint32_t index = 0;
    uint32_t size = sizeof(index);
    uint32_t type = 0;
    // "Dll" and "Prefix" are both required, and an empty "Dll" counts as none; the test of dll[0]
    // further down relies on that.
    const bool registered = TextRead(key, u"Dll", &dll) && TextRead(key, u"Prefix", &prefix) && !dll.empty();
    // "Index" is optional: without a usable number it is 0, so the prefix "FVO" alone gives the
    // device "FVO0:".
    if (FvRegQueryValue(key, u"Index", &type, reinterpret_cast<uint8_t*>(&index), &size) != 0 || type != FvRegDword)
        index = 0;
    FvRegCloseKey(key);
    if (!registered) {
        *error = FvErrorFileNotFound;
        return false;
    }
    const std::string device = prefix + std::to_string(index) + ":";
    // The answer still holds after the unlock because records are added only here, with loadLock
    // held. Without this check two services would share a device name and DeviceFind would reach
    // only the first.
    pthread_mutex_lock(&tableLock);
    const bool taken = DeviceFind(device) != nullptr;
    pthread_mutex_unlock(&tableLock);
    if (taken) {
        HostNotice("service " + name + " is not loaded: device " + device + " is taken");
        *error = FvErrorAlreadyExists;
        return false;
    }

    // A "Dll" starting with '/' is used as it stands; any other is taken below the install's
    // library folder, not searched for by dlopen.
    const std::string path = dll[0] == '/' ? dll : FvInstallLibDir() + "/" + dll;
    // RTLD_NOW makes an unresolved function fail here, where it can be reported, instead of in the
    // middle of a later call. RTLD_LOCAL keeps the FVO_ names, which every service exports, from
    // being used to resolve symbols of libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        HostNotice("cannot load service " + name + ": " + (why != nullptr ? why : path));
        *error = FvErrorFileNotFound;
        return false;
    }
    // The unique_ptr frees the record on each failure path below. It starts with loaded false and
    // no calls.
    std::unique_ptr<HostService> service(new (std::nothrow) HostService{name, device, library, 0, nullptr,
                                                                        nullptr, nullptr, nullptr, nullptr,
                                                                        false, 0});
    // The record is tested first, so no field is touched when the allocation failed. One missing
    // entry point refuses the whole service, and later code calls all five without a null test.
    if (!service || !SymbolGet(library, "FVO_Init", &service->init) ||
        !SymbolGet(library, "FVO_Deinit", &service->deinit) || !SymbolGet(library, "FVO_Open", &service->open) ||
        !SymbolGet(library, "FVO_Close", &service->close) ||
        !SymbolGet(library, "FVO_IOControl", &service->ioControl)) {
        if (service)
            HostNotice("cannot load service " + name + ": " + path + " lacks the FVO_ entry points");
        dlclose(library);
        *error = service ? FvErrorGenFailure : FvErrorNotEnoughMemory;
        return false;
    }
    // Runs without tableLock, so calls into services already loaded go on while this one starts.
    // The answer is passed back to FVO_Open and FVO_Deinit; 0 means it did not start.
    service->deviceContext = service->init(0);
    if (service->deviceContext == 0) {
        dlclose(library);  // a service that does not start is not kept
        *error = FvErrorGenFailure;
        return false;
    }
    // The record becomes visible only now, complete and started, so no lookup can find a service
    // whose FVO_Init is still running. The table owns it from here.
    pthread_mutex_lock(&tableLock);
    service->loaded = true;
    services.push_back(service.release());
    pthread_mutex_unlock(&tableLock);
    return true;
}

// Counts a call of the service, or refuses it once unloading began.
bool CallEnter(HostService* service) {
    // Testing loaded and counting happen under one lock. Either the unload sees this call and
    // waits for it, or the call sees loaded false and stays out; apart, a library could be closed
    // between the two. Each true answer needs one CallLeave.
    pthread_mutex_lock(&tableLock);
    const bool loaded = service->loaded;
    if (loaded)
        ++service->calls;
    pthread_mutex_unlock(&tableLock);
    return loaded;
}

void CallLeave(HostService* service) {
    pthread_mutex_lock(&tableLock);
    // Only the last call out wakes the waiter in ServicesUnloadAll: with two calls running, the
    // first to leave brings the count to 1 and signals nothing.
    if (--service->calls == 0)
        pthread_cond_broadcast(&callsDone);
    pthread_mutex_unlock(&tableLock);
}

}  // namespace

bool ServiceDefaultsEnsure() {
    FvKey key = 0;
    int created = 0;
    // Opens the key when it exists already; created tells the two cases apart for the values
    // written below.
    if (FvRegCreateKey(FvKeyLocalMachine, DefaultServiceKey, &key, &created) != 0) {
        const std::string problem = FvRegistryProblem();
        HostNotice(problem.empty() ? "cannot use the registry " + FvRegistryFile() : problem);
        return false;
    }
    // Each value is tested by itself, so what an administrator has changed stays and only gaps are
    // filled.
    if (!ValueExists(key, u"Dll"))
        TextWrite(key, u"Dll", u"libfvobexsvc.so");
    if (!ValueExists(key, u"Prefix"))
        TextWrite(key, u"Prefix", u"FVO");
    if (!ValueExists(key, u"Index"))
        NumberWrite(key, u"Index", 0);
    // Not filled in for an existing key: one without "Enabled" stays without it, and
    // ServiceEnabled reads that as disabled.
    if (created != 0) {
        // A new install asks for authentication and encryption until the
        // user turns them off.
        NumberWrite(key, u"Enabled", 1);
        NumberWrite(key, u"Authenticated", 1);
        NumberWrite(key, u"Encrypted", 1);
    }
    // The result is kept so that the key is closed before a failure is reported.
    const int32_t flushed = FvRegFlushKey(key);
    FvRegCloseKey(key);
    if (flushed != 0) {
        HostNotice("cannot save the registry " + FvRegistryFile());
        return false;
    }
    return true;
}

void ServicesLoadAll() {
    // The names are gathered first and the key closed before any service code runs, so a service
    // that changes the registry as it starts does not disturb the enumeration.
    std::vector<std::string> names;
    FvKey key = 0;
    if (FvRegOpenKey(FvKeyLocalMachine, u"Services", &key) == 0) {
        char16_t name[256];
        for (uint32_t index = 0;; ++index) {
            // Set again on each turn, since the call takes it by address along with the buffer.
            uint32_t length = sizeof(name) / sizeof(name[0]);
            const int32_t result = FvRegEnumKey(key, index, name, &length);
            if (result == FvErrorNoMoreItems)
                break;
            std::string text;
            if (result == 0 && TextToUtf8(name, &text))
                names.push_back(text);
        }
        FvRegCloseKey(key);
    }
    // Held over the whole pass, so no other thread can load a name between the test below and its
    // ServiceLoad.
    pthread_mutex_lock(&loadLock);
    for (const std::string& name : names) {
        uint32_t error = 0;
        pthread_mutex_lock(&tableLock);
        const bool loaded = ServiceFind(name) != nullptr;
        // Released before ServiceLoad, which takes tableLock itself; holding it here would block
        // this thread on its own lock.
        pthread_mutex_unlock(&tableLock);
        // The error is not passed on: one service that fails does not keep the rest from loading.
        if (!loaded)
            ServiceLoad(name, &error);
    }
    pthread_mutex_unlock(&loadLock);
}

void ServicesAwaitListening(uint32_t timeoutMs) {
    constexpr uint32_t StatusCode = 0x01040020;  // the platform's service status code: 1 while running
    constexpr uint32_t PollMs = 10;
    // Copies the pointers and lets go of the lock, since the polling below calls into services and
    // sleeps. The pointers stay valid because records are not freed.
    pthread_mutex_lock(&tableLock);
    std::vector<HostService*> loaded;
    for (HostService* service : services) {
        if (service->loaded && ServiceEnabled(service->name))
            loaded.push_back(service);
    }
    pthread_mutex_unlock(&tableLock);
    for (HostService* service : loaded) {
        // Unloading may have begun since the list was made. When it has not, this one count covers
        // all polls of the service and keeps its library in memory until CallLeave.
        if (!CallEnter(service))
            continue;
        const uintptr_t context = service->open(service->deviceContext, 0, 3);
        // Only the sleeps are counted, not the time the calls take. A timeoutMs of 25 polls at 0,
        // 10 and 20; a timeoutMs of 0 does not poll. A service that could not be opened is passed
        // over.
        for (uint32_t waited = 0; context != 0 && waited < timeoutMs; waited += PollMs) {
            uint32_t running = 0;
            uint32_t returned = 0;
            if (service->ioControl(context, StatusCode, nullptr, 0, reinterpret_cast<uint8_t*>(&running),
                                   sizeof(running), &returned) != 0 &&
                running == 1)
                break;
            // With a listener that could not be opened, the status may never become 1, so waiting
            // on would only delay the start.
            if (!FvListenerProblem().empty())
                break;
            usleep(PollMs * 1000);
        }
        if (context != 0)
            service->close(context);
        CallLeave(service);
    }
}

bool ServiceActivate(const std::string& name, std::string* device, uint32_t* error) {
    // Kept until the name has been looked up again, so two requests for one service load it once
    // and no unload comes in between.
    pthread_mutex_lock(&loadLock);
    pthread_mutex_lock(&tableLock);
    HostService* service = ServiceFind(name);
    pthread_mutex_unlock(&tableLock);
    // The error is set only when a load was tried and failed; a service that is loaded already
    // leaves it alone.
    bool active = service != nullptr || ServiceLoad(name, error);
    if (active) {
        pthread_mutex_lock(&tableLock);
        // ServiceLoad answers only success or failure, so the record is fetched from the table for
        // its device name.
        service = ServiceFind(name);
        active = service != nullptr;
        if (active)
            *device = service->device;
        else
            *error = FvErrorServiceNotActive;
        pthread_mutex_unlock(&tableLock);
    }
    pthread_mutex_unlock(&loadLock);
    return active;
}

bool DeviceOpen(const std::string& device, uint32_t access, uint32_t share, HostOpen* open, uint32_t* error) {
    pthread_mutex_lock(&tableLock);
    HostService* service = DeviceFind(device);
    pthread_mutex_unlock(&tableLock);
    // The service may begin unloading after the lookup; the pointer is still valid then, and
    // CallEnter refuses it. The caller sees the same error as for a device that does not exist.
    if (service == nullptr || !CallEnter(service)) {
        *error = FvErrorFileNotFound;
        return false;
    }
    const uintptr_t context = service->open(service->deviceContext, access, share);
    // The count covers the call, not the open device. A HostOpen left open therefore does not hold
    // up ServicesUnloadAll; later calls through it are refused instead.
    CallLeave(service);
    if (context == 0) {
        *error = FvErrorGenFailure;
        return false;
    }
    *open = HostOpen{service, context};
    return true;
}

uint32_t DeviceIoControl(const HostOpen& open, uint32_t code, const uint8_t* input, uint32_t inputLength,
                         uint8_t* output, uint32_t outputLength, uint32_t* bytesReturned, uint32_t* error) {
    // Reached with a HostOpen that outlived its service. The answer is 0, and the output and
    // bytesReturned are left untouched.
    if (!CallEnter(open.service)) {
        *error = FvErrorDeviceNotConnected;
        return 0;
    }
    // The value the service leaves is what the caller gets back.
    FvSetLastError(0);
    const uint32_t result =
        open.service->ioControl(open.openContext, code, input, inputLength, output, outputLength, bytesReturned);
    *error = FvGetLastError();
    CallLeave(open.service);
    return result;
}

void DeviceClose(const HostOpen& open) {
    // After unloading began, the close is dropped without a call, because the library holding
    // FVO_Close may be gone.
    if (!CallEnter(open.service))
        return;
    open.service->close(open.openContext);
    CallLeave(open.service);
}

void ServicesUnloadAll() {
    // Waits for a load in progress, whose service is then in the table and unloaded with the
    // others.
    pthread_mutex_lock(&loadLock);
    closing = true;
    pthread_mutex_lock(&tableLock);
    std::vector<HostService*> unloading;
    // All services are marked before any wait, so no new call can enter and the counts can only
    // fall. A second run finds nothing loaded and does nothing.
    for (HostService* service : services) {
        if (service->loaded) {
            service->loaded = false;
            unloading.push_back(service);
        }
    }
    for (HostService* service : unloading) {
        // The wait gives up tableLock, which CallLeave needs to lower the count. The loop is
        // needed because a wake-up may be spurious or meant for another service.
        while (service->calls > 0)
            pthread_cond_wait(&callsDone, &tableLock);
    }
    pthread_mutex_unlock(&tableLock);
    // No call is running or can start now, so this goes on without tableLock. FVO_Deinit must come
    // before dlclose, which may unmap its code; the record itself stays for any HostOpen that
    // points to it.
    for (HostService* service : unloading) {
        service->deinit(service->deviceContext);
        dlclose(service->library);
    }
    pthread_mutex_unlock(&loadLock);
}
