// The server thread: it listens on a channel that the platform assigns,
// advertises it in the service record, and hands every accepted connection
// to a worker.
//
// Call order: ServiceStart creates the thread on ServerThreadMain, which
// applies the security choices before its socket listens; each pending
// connection runs ServerAccept, which starts with ServerApplySecurity;
// CtlSetConfig runs ServerSecurityRefresh; ServiceStop signals stopEvent and
// waits for the thread.
#pragma once

#include <cstdint>

#include "fvplatform.h"

constexpr uint16_t ServerNetVersion = 0x0202;
constexpr uint32_t ConnectivityAccess = 0x001F0003;  // all access
extern const char16_t ConnectivityEventName[];
// Serialises reading the security choices and setting them on the listening
// socket. Made at load, deleted at unload; never held with serviceLock.
extern FvCriticalSection listenerSecurityLock;

// Thread routine; the argument is not used. Returns 0.
uint32_t ServerThreadMain(void* argument);
// Accepts one pending connection and starts its worker, or releases what it made.
void ServerAccept(FvSocket listening);
// Sets the authentication and encryption options that the stored
// configuration asks for, both of them, turned off as well as on. 1 when the
// configuration was read, else 0.
uint32_t ServerApplySecurity(FvSocket socket);
// Puts the stored security choices on the listening socket, if a server
// thread has one now.
void ServerSecurityRefresh();
