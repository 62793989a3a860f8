// What libfvplatform.so offers its own service host (fvhost) and the host's
// client (fvctl), beside the calls of fvplatform.h: where the install lies,
// why the registry cannot be used, and which transport the sockets use. C++:
// the host and the library are built and installed together.
#pragma once

#include <string>

// The lib folder of the install that this library was loaded from (where the
// host finds a service's library), and the bin folder beside it.
std::string FvInstallLibDir();
std::string FvInstallBinDir();

// The registry file: registry.reg in the state folder.
std::string FvRegistryFile();
// Empty while the file reads well; otherwise why it cannot be used, such as
// "/var/lib/fvobex/registry.reg: line 7 cannot be read". While the file
// cannot be read no key opens and nothing is saved over it.
std::string FvRegistryProblem();

// The transport that the Bluetooth sockets use now, as the host reports it:
// "rfcomm", or "tcp ADDRESS:PORT".
std::string FvTransportName();
