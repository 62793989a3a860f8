/*
 * Moves a host started as root to an ordinary user, keeping at most the right to bind low ports.
 * HostUserProblem checks the name while the options are read; HostPrivilegesDrop makes the move
 * once the services have been loaded. It gives the state folder away while still root, changes the
 * groups and then the user id, cuts the capabilities, and tests that root is gone and the state
 * folder usable. The first failure returns false with *problem set and undoes nothing, so the
 * caller has to end the host.
 */
#include "host_privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "control_protocol.h"
#include "fvplatform.h"
#include "fvplatform_host.h"

namespace {

constexpr unsigned FirstUnprivilegedPort = 1024;  // the kernel's default net.ipv4.ip_unprivileged_port_start

struct HostUser {
    uid_t uid;
    gid_t gid;
    std::string name;  // empty when the id has no passwd entry
};

// Reads errno, so it has to be called right after the step that failed.
std::string Why(const std::string& step) {
    return step + ": " + strerror(errno);
}

// The named user, or the served folder's owner.
bool HostUserFind(const std::string& name, HostUser* user, std::string* problem) {
    if (!name.empty()) {
        const passwd* entry = getpwnam(name.c_str());
        if (entry == nullptr) {
            *problem = "no user " + name;
            return false;
        }
        *user = HostUser{entry->pw_uid, entry->pw_gid, entry->pw_name};
        return true;
    }
    const std::string root = ConfigRoot();
    struct stat status;
    if (stat(root.c_str(), &status) != 0) {
        *problem = Why("cannot find the owner of the served folder " + root);
        return false;
    }
    // An owner without a passwd entry still works: a folder of uid 1005 and gid 2000 gives those
    // two ids and an empty name.
    const passwd* entry = getpwuid(status.st_uid);
    *user = HostUser{status.st_uid, entry != nullptr ? entry->pw_gid : status.st_gid,
                     entry != nullptr ? entry->pw_name : ""};
    return true;
}

// Whether the TCP transport listens on a port that only a privileged
// process may bind; RFCOMM channels need no privilege.
bool PrivilegedPortUsed() {
    const std::string transport = FvTransportName();
    if (transport.compare(0, 4, "tcp ") != 0)
        return false;
    const size_t colon = transport.rfind(':');
    const unsigned long port = strtoul(transport.c_str() + colon + 1, nullptr, 10);
    return port != 0 && port < FirstUnprivilegedPort;
}

// The state folder and the host's files in it become the user's.
bool StateHandOver(const HostUser& user, std::string* problem) {
    const std::string state = ConfigStateDir();
    if (chown(state.c_str(), user.uid, user.gid) != 0) {
        *problem = Why("cannot give the state folder " + state + " to the serving user");
        return false;
    }
    // A file that does not exist yet is no failure. For a symbolic link, the link itself changes
    // owner, not its target.
    for (const std::string& path : {FvRegistryFile(), ControlSocketPath(), state + "/fvhost.lock"}) {
        if (fchownat(AT_FDCWD, path.c_str(), user.uid, user.gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
            *problem = Why("cannot give " + path + " to the serving user");
            return false;
        }
    }
    return true;
}

// Only CAP_NET_BIND_SERVICE stays, permitted and effective, on this thread.
bool BindRightKeep() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The capability is number 10, so this sets bit 10 of word 0. All other bits stay zero, which
    // drops those rights.
    data[CAP_NET_BIND_SERVICE / 32].permitted = 1u << (CAP_NET_BIND_SERVICE % 32);
    data[CAP_NET_BIND_SERVICE / 32].effective = 1u << (CAP_NET_BIND_SERVICE % 32);
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// Asked before anything is started, so a wrong name ends as a settings error. A host not started
// as root may name only its own user.
std::string HostUserProblem(const std::string& name) {
    if (name.empty())
        return std::string();
    const passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr)
        return "--user " + name + ": no such user";
    if (geteuid() != 0 && entry->pw_uid != geteuid())
        return "--user " + name + ": only a host started as root can serve as another user";
    return std::string();
}

bool HostPrivilegesDrop(const std::string& name, std::string* problem) {
    if (geteuid() != 0)
        return true;
    HostUser user = {};
    if (!HostUserFind(name, &user, problem))
        return false;
    if (user.uid == 0) {
        FvLog(FvLogWarning, "serving as root: the served folder %s belongs to root and no --user was given; "
                            "peers' files are written as root",
              ConfigRoot().c_str());
        return true;
    }
    if (!StateHandOver(user, problem))
        return false;
    const bool keepBind = PrivilegedPortUsed();
    // Has to precede setuid, which otherwise clears the permitted set. The effective set is
    // cleared even so, hence BindRightKeep afterwards.
    if (keepBind && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        *problem = Why("cannot keep the right to bind the port");
        return false;
    }
    // Without a name no group list can be looked up, so root's supplementary groups are simply
    // dropped.
    const int grouped = user.name.empty() ? setgroups(0, nullptr) : initgroups(user.name.c_str(), user.gid);
    // Group first: once the user id is changed, the group can no longer be.
    if (grouped != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
        *problem = Why("cannot serve as user " + std::to_string(user.uid));
        return false;
    }
    if (keepBind && (!BindRightKeep() || prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0)) {
        *problem = Why("cannot keep the right to bind the port");
        return false;
    }
    // These calls are meant to fail; one that succeeds shows that the move was not final.
    if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) {
        *problem = "root could be taken back after serving as user " + std::to_string(user.uid);
        return false;
    }
    // The registry is read before every accept and saved on every change: a
    // state folder that the user cannot reach would refuse every peer.
    const std::string state = ConfigStateDir();
    // Owning the folder is not enough: below a parent that the user cannot enter, the check fails
    // here, at the start. AT_EACCESS tests the effective ids.
    if (faccessat(AT_FDCWD, state.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
        faccessat(AT_FDCWD, FvRegistryFile().c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        *problem = Why("user " + std::to_string(user.uid) + " cannot use the state folder " + state);
        return false;
    }
    FvLog(FvLogNotice, "serving as user %s (uid %u, gid %u)%s", user.name.empty() ? "-" : user.name.c_str(),
          unsigned(user.uid), unsigned(user.gid), keepBind ? ", keeping the right to bind ports below 1024" : "");
    return true;
}
