// libfvplatform.so: the platform that the service, the settings program and
// the launcher run on. Kernel objects, the per-thread last-error value, the
// registry, the device client for "FVO0:", service activation, sockets with
// the Bluetooth address family and service records.
//
// Conventions: handles are FvHandle values, 0 meaning none; calls that make a
// handle return 0 (or FvInvalidHandle where noted) and set the last-error
// value on failure. Calls answering a BOOL-like int return non-zero on
// success. Text is char16_t, NUL-terminated.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

extern "C" {

using FvHandle = intptr_t;
constexpr FvHandle FvInvalidHandle = -1;  // what FvCreateFile returns for a missing device

// ---- last-error value (per thread) -----------------------------------------

enum : uint32_t {
    FvErrorSuccess = 0,
    FvErrorFileNotFound = 2,
    FvErrorPathNotFound = 3,
    FvErrorAccessDenied = 5,
    FvErrorInvalidHandle = 6,
    FvErrorNotEnoughMemory = 8,
    FvErrorInvalidParameter = 87,
    FvErrorInsufficientBuffer = 122,
    FvErrorAlreadyExists = 183,
    FvErrorMoreData = 234,
    FvErrorNoMoreItems = 259,
    FvErrorServiceNotActive = 1062,
    FvErrorDeviceNotConnected = 1167,
    FvErrorGenFailure = 31,
};

uint32_t FvGetLastError(void);
void FvSetLastError(uint32_t error);

// ---- threads -----------------------------------------------------------------

using FvThreadRoutine = uint32_t (*)(void* argument);

// Starts a thread at once with the default stack. The handle is signalled
// when the thread ends; close it with FvCloseHandle (that does not stop it).
FvHandle FvThreadCreate(FvThreadRoutine routine, void* argument);
// Priority on a 256-level scale, 0 highest. 248 and above map to normal
// scheduling; higher priorities are asked for and silently kept normal when
// the process may not raise them.
int FvThreadSetPriority(FvHandle thread, int priority);
// The routine's result once the thread has ended; 0 while it runs.
int FvThreadGetExitCode(FvHandle thread, uint32_t* exitCode);

// ---- events, waits, handles --------------------------------------------------

// An event, auto-reset unless manualReset. With a name, an event of that name
// in this process is returned instead when one exists (last error 183).
FvHandle FvEventCreate(int manualReset, int initialState, const char16_t* name);
// Opens a named event of this process; 0 and FvErrorFileNotFound when none.
FvHandle FvEventOpen(uint32_t access, int inherit, const char16_t* name);
int FvEventSet(FvHandle event);
int FvEventReset(FvHandle event);

constexpr uint32_t FvInfinite = 0xFFFFFFFF;
constexpr uint32_t FvWaitTimeout = 258;
constexpr uint32_t FvWaitFailed = 0xFFFFFFFF;

// Waits for any of the objects (events, threads); returns the index of the
// signalled one, the lowest index when several are, and consumes the signal
// of an auto-reset event. FvWaitTimeout or FvWaitFailed otherwise.
uint32_t FvWaitForMultiple(uint32_t count, const FvHandle* handles, uint32_t timeoutMs);
uint32_t FvWaitForSingle(FvHandle handle, uint32_t timeoutMs);

// Closes any handle of this library (event, thread, mutex, device).
int FvCloseHandle(FvHandle handle);

// ---- locks ---------------------------------------------------------------------

struct FvCriticalSection {
    pthread_mutex_t mutex;
};

void FvLockInit(FvCriticalSection* lock);
void FvLockDelete(FvCriticalSection* lock);
void FvLockEnter(FvCriticalSection* lock);
void FvLockLeave(FvCriticalSection* lock);

// ---- named mutex (spans processes) ----------------------------------------------

// Creates or opens the mutex of that name. When it existed already, a handle
// is still returned and the last error is FvErrorAlreadyExists. The first
// holder keeps the name taken until its handle is closed or it exits.
FvHandle FvMutexCreate(int initialOwner, const char16_t* name);

// ---- registry -------------------------------------------------------------------

using FvKey = intptr_t;
constexpr FvKey FvKeyLocalMachine = 0x80000002;

enum : uint32_t {
    FvRegString = 1,  // NUL-terminated char16_t text
    FvRegDword = 4,   // 32-bit number
};

// The registry calls return 0 on success or an FvError* number.
int32_t FvRegOpenKey(FvKey root, const char16_t* subKey, FvKey* key);
int32_t FvRegCreateKey(FvKey root, const char16_t* subKey, FvKey* key, int* created);
int32_t FvRegQueryValue(FvKey key, const char16_t* name, uint32_t* type, uint8_t* data, uint32_t* size);
int32_t FvRegSetValue(FvKey key, const char16_t* name, uint32_t type, const uint8_t* data, uint32_t size);
// Subkey names of a key, by index; FvErrorNoMoreItems after the last.
int32_t FvRegEnumKey(FvKey key, uint32_t index, char16_t* name, uint32_t* nameLength);
int32_t FvRegFlushKey(FvKey key);  // writes the store to disk; fails when it cannot
int32_t FvRegCloseKey(FvKey key);

// ---- system parameters -------------------------------------------------------------

enum : uint32_t { FvSpiGetPlatformType = 257 };

// FvSpiGetPlatformType: writes the platform type ("Smartphone", "PocketPC")
// into buffer, which holds size bytes. Non-zero on success.
int FvSystemParametersInfo(uint32_t action, uint32_t size, void* buffer, uint32_t flags);

// ---- the service's device and its activation ---------------------------------------

// Opens a device such as u"FVO0:" of the service host that serves this
// state folder; FvInvalidHandle when no such device is loaded.
FvHandle FvCreateFile(const char16_t* name, uint32_t access, uint32_t share, void* security,
                      uint32_t disposition, uint32_t attributes, FvHandle templateFile);
// Device control; the service's last-error value comes back with the result.
int FvDeviceIoControl(FvHandle device, uint32_t code, const void* input, uint32_t inputLength,
                      void* output, uint32_t outputLength, uint32_t* bytesReturned, void* overlapped);
// Loads the service (u"fvobexsvc" or u"Services\\fvobexsvc") in the service
// host, starting the host when none runs; returns a device handle of it, or 0.
FvHandle FvActivateService(const char16_t* name, uint32_t clientValue);

// ---- sockets ------------------------------------------------------------------------

using FvSocket = intptr_t;
constexpr FvSocket FvInvalidSocket = -1;
constexpr int FvSocketError = -1;

enum : int {
    FvAfBluetooth = 32,     // served by RFCOMM or by TCP, as the transport setting says
    FvSockStream = 1,
    FvBthProtoRfcomm = 3,
    FvSolRfcomm = 3,        // option level
    FvSoBthAuthenticate = 1,
    FvSoBthEncrypt = 2,
    FvSolSocket = 0xFFFF,   // option level of every socket
    FvSoRcvTimeo = 0x1006,  // 32-bit milliseconds a receive may wait; 0: no limit
    FvFdAccept = 8,         // network event: a connection can be accepted
};

struct FvBthAddress {          // 40 bytes
    uint16_t addressFamily;    // FvAfBluetooth
    uint64_t btAddr;           // 0: any local device
    uint8_t serviceClassId[16];
    uint32_t port;             // RFCOMM channel; for TCP the port
};
static_assert(sizeof(FvBthAddress) == 40, "Bluetooth socket address is 40 bytes");

// Socket error numbers that the socket calls leave as the last-error value,
// numbered as callers of a Winsock-style interface know them.
enum : uint32_t {
    FvWsaEAccess = 10013,                    // permission denied (a privileged port)
    FvWsaEFault = 10014,                     // an address or length argument is unusable
    FvWsaEInvalid = 10022,                   // invalid argument, or a call out of order
    FvWsaEWouldBlock = 10035,                // nothing pending on a socket in event-select mode
    FvWsaENotSocket = 10038,                 // not a socket of this library (or closed)
    FvWsaENoProtocolOption = 10042,          // unknown option or level
    FvWsaEProtocolNotSupported = 10043,
    FvWsaESocketTypeNotSupported = 10044,
    FvWsaEOperationNotSupported = 10045,
    FvWsaEAddressFamilyNotSupported = 10047, // no such transport here (no RFCOMM in the kernel)
    FvWsaEAddressInUse = 10048,
    FvWsaEAddressNotAvailable = 10049,
    FvWsaENetDown = 10050,                   // the local SDP server cannot be reached
    FvWsaEConnectionAborted = 10053,
    FvWsaEConnectionReset = 10054,
    FvWsaENoBuffers = 10055,                 // out of memory or descriptors
    FvWsaENotConnected = 10057,
    FvWsaETimedOut = 10060,                  // a receive waited its whole FvSoRcvTimeo
    FvWsaServiceNotFound = 10108,            // no registered record has that handle
};

int FvNetStartup(uint16_t version);  // 0 on success
int FvNetCleanup(void);
FvSocket FvSocketOpen(int family, int type, int protocol);
int FvSocketBind(FvSocket socket, const void* address, int length);
int FvSocketGetName(FvSocket socket, void* address, int* length);
int FvSocketListen(FvSocket socket, int backlog);
// Sets event when a connection is pending (FvFdAccept); again only after
// the next accept. A null event and 0 events cancel the selection and leave
// the socket blocking.
int FvSocketEventSelect(FvSocket socket, FvHandle event, int32_t networkEvents);
FvSocket FvSocketAccept(FvSocket socket, void* address, int* length);
int FvSocketSetOption(FvSocket socket, int level, int option, const void* value, int length);
// Bytes received, 0 at close, <0 failure (FvWsaETimedOut once FvSoRcvTimeo has passed).
int FvSocketRecv(FvSocket socket, void* buffer, int length, int flags);
int FvSocketSend(FvSocket socket, const void* buffer, int length, int flags);
int FvSocketClose(FvSocket socket);

// ---- service records ------------------------------------------------------------------

struct FvBlob {
    uint32_t size;
    void* data;
};

struct FvQuerySet {
    uint32_t size;          // sizeof(FvQuerySet)
    uint32_t nameSpace;     // FvNsBluetooth
    FvBlob* blob;           // the FvBthSetServiceInfo block
    void* reserved[6];      // 0
};

enum : uint32_t { FvNsBluetooth = 16 };
enum : int { FvRnrServiceRegister = 0, FvRnrServiceDelete = 2 };

struct FvBthSetServiceInfo {
    uint32_t* sdpVersion;     // register: points to 1; delete: none
    uint32_t* recordHandle;   // register: filled in; delete: the handle to delete
    uint32_t reserved[6];     // 0
    uint32_t recordLength;
    uint8_t record[];         // recordLength bytes (delete: 4 zero bytes)
};

// Registers (the platform fills *recordHandle) or deletes a service record.
// 0 on success, FvSocketError otherwise.
int FvSetService(const FvQuerySet* querySet, int operation, uint32_t flags);

// The records registered now in this process, for the host's listing.
// FvServiceRecordGet: *length holds the room of record on entry and the
// record's length on return; non-zero when index names a record.
uint32_t FvServiceRecordCount(void);
int FvServiceRecordGet(uint32_t index, uint32_t* handle, uint8_t* record, uint32_t* length);

// The local or the peer's address of a connected or listening socket as
// text: "tcp 127.0.0.1:41234", "tcp [::1]:650", "rfcomm 00:1A:7D:DA:71:13
// channel 5". Non-zero on success; the text is cut to fit room (NUL included).
enum : int { FvAddressLocal = 0, FvAddressPeer = 1 };
int FvSocketAddressText(FvSocket socket, int which, char* text, uint32_t room);

// ---- the administrator's log -------------------------------------------------------------

// Lines on the service host's standard error, as the journal reads them
// when it is the journal. The level that is written down to is the host's
// --log-level (FVO_LOG_LEVEL), "info" unless set. Ask FvLogEnabled before
// composing what a line needs; FvLog itself checks it too.
enum : int {
    FvLogError = 3,
    FvLogWarning = 4,
    FvLogNotice = 5,
    FvLogInfo = 6,
    FvLogDebug = 7,
};
int FvLogEnabled(int level);
void FvLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- the connectivity event -------------------------------------------------------------

// Creates the named event "system/events/bluetooth/ConnectivityChange" in
// this process and feeds it from /dev/rfkill when that exists. The service
// host calls it at start; the event never fires where there is no rfkill.
int FvConnectivityEventStart(void);

}  // extern "C"
