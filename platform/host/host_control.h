// The host's side of the control socket (messages in control_protocol.h).
#pragma once

#include <string>

// Makes the listening socket at ControlSocketPath(), mode 0600. A socket
// file that nobody answers on is stale and replaced; when a host answers on
// it, -1 and *problem says so. The caller holds the host lock of the state
// folder.
int ControlListen(std::string* problem);

// Serves the socket on a thread of its own: one thread per client
// connection, for peers of our own user or root only. transport is what
// HostInfo reports. False when the thread cannot start.
bool ControlServe(int listenFd, const std::string& transport);
