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
// Empty when FVO_TRANSPORT and, where TCP may serve, FVO_LISTEN are usable;
// otherwise what is wrong with them.
std::string FvTransportSettingsProblem();

// Why the service's listener could not be opened at its last start ("cannot
// listen on tcp 127.0.0.1:650: address already in use", "the served folder
// /srv/obex is missing"); empty when it opened or nothing was tried.
std::string FvListenerProblem();
// The listener's state as one line: "serving /srv/obex on tcp
// 127.0.0.1:650", "stopped", with ": " and the problem when there is one.
std::string FvListenerStatus();
// Where the listener listens while it serves ("tcp 127.0.0.1:650",
// "rfcomm 00:1A:7D:DA:71:13 channel 5"); empty otherwise.
std::string FvListenerAddress();
// From this call on a listening socket opens only while the served folder
// can be served (FvServedFolderProblem empty); the host calls it at start.
void FvListenersRequireServedFolder();
// Why the served folder cannot be served now (missing, not a folder, not
// readable by this process); empty when it can.
std::string FvServedFolderProblem();

// Tells the service manager that started the host (sd_notify): "READY=1",
// "STATUS=...", "STOPPING=1", newline-separated. Nothing when none did.
void FvServiceManagerNotify(const std::string& assignments);
