// Started as root, the host serves as an ordinary user once its listeners
// are open: the user named by --user, else the owner of the served folder.
// When that is root as well, the host goes on as root and says so in the
// log. The state folder and the host's files in it pass to that user, who
// saves the registry from then on.
#pragma once

#include <string>

// Checks a --user name before anything starts: empty when it can be used
// (or none was given), otherwise why not.
std::string HostUserProblem(const std::string& name);

// Gives up root: supplementary groups of the user, then its group, then its
// user id, keeping only the right to bind ports below 1024 when the TCP
// transport's port needs it, and checks that root cannot be taken back.
// Call it before the process makes threads that must keep that right: the
// threads that exist now keep nothing. False with *problem when a step
// fails (the host must not go on).
bool HostPrivilegesDrop(const std::string& name, std::string* problem);
