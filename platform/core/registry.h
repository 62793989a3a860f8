// What the registry calls cannot say through their error numbers, for the
// service host's one message to the administrator.
#pragma once

#include <string>

// The registry file: registry.reg in the state folder.
std::string RegistryFilePath();
// Empty while the file reads well; otherwise why it cannot be used, such as
// "/var/lib/fvobex/registry.reg: line 7 cannot be read". While the file
// cannot be read no key opens and nothing is saved over it.
std::string RegistryFileProblem();
