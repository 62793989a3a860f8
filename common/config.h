// The platform's configuration: environment variables, with defaults that
// depend on whether we run as root. fvhost sets the variables from its
// options before it loads any service, so every part reads the same values.
#pragma once

#include <string>

std::string ConfigRoot();          // FVO_ROOT: the Linux folder that "\" names
std::string ConfigStateDir();      // FVO_STATE_DIR: registry file and control socket
std::string ConfigTransport();     // FVO_TRANSPORT: "rfcomm", "tcp" or "auto"
std::string ConfigListen();        // FVO_LISTEN: "ADDRESS:PORT" of the TCP transport
std::string ConfigPlatformType();  // FVO_PLATFORM_TYPE: "Smartphone", "PocketPC", ...
std::string ConfigRuntimeDir();    // $XDG_RUNTIME_DIR, else the state folder (named mutex files)
