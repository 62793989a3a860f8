// fvhost: the service host. Loads the services registered in the registry,
// makes their devices reachable over the control socket of the state
// folder, and unloads them on SIGTERM or SIGINT.
//
//   fvhost [--root DIR] [--state DIR] [--transport T] [--listen ADDR:PORT]
//          [--max-connections N] [--daemon]
//
// Start-up order: options into the environment (every part of the platform
// reads them from there), the state folder, the host lock, the registry's
// defaults, the control socket, the move to the background (no thread may
// exist before it), the connectivity event, the services, and then the
// control connections: a client that connects early waits in the backlog
// until the services are loaded.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "control_protocol.h"
#include "folder_make.h"
#include "fvplatform.h"
#include "fvplatform_host.h"
#include "host_control.h"
#include "host_services.h"

namespace {

const char Usage[] = "usage: fvhost [--root DIR] [--state DIR] [--transport rfcomm|tcp|auto] "
                     "[--listen ADDR:PORT] [--max-connections N] [--daemon]\n";

// Said once on standard error: why the host cannot run.
int Fail(const std::string& text) {
    fprintf(stderr, "fvhost: %s\n", text.c_str());
    return 1;
}

// A folder given relative to where we started stays right after chdir("/").
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

// Options to the environment; false on a bad command line.
bool OptionsRead(int argc, char** argv, bool* daemon) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* variable = nullptr;
        if (option == "--daemon") {
            *daemon = true;
            continue;
        }
        if (option == "--root")
            variable = "FVO_ROOT";
        else if (option == "--state")
            variable = "FVO_STATE_DIR";
        else if (option == "--transport")
            variable = "FVO_TRANSPORT";
        else if (option == "--listen")
            variable = "FVO_LISTEN";
        else if (option == "--max-connections")
            variable = "FVO_MAX_CONNECTIONS";
        if (variable == nullptr || i + 1 >= argc || argv[i + 1][0] == '\0')
            return false;
        // Connections served at once: a positive decimal number.
        if (option == "--max-connections" &&
            (strspn(argv[i + 1], "0123456789") != strlen(argv[i + 1]) || strtoul(argv[i + 1], nullptr, 10) == 0))
            return false;
        setenv(variable, argv[++i], 1);
    }
    // The defaults become the environment too, so the service and its
    // platform layer see the very folders this host reports.
    setenv("FVO_ROOT", Absolute(ConfigRoot()).c_str(), 1);
    setenv("FVO_STATE_DIR", Absolute(ConfigStateDir()).c_str(), 1);
    return true;
}

// Into the background: the parent ends at once (the socket already
// listens, so whoever started us can connect), the child leaves the
// terminal's session. Standard error stays for the administrator.
bool Daemonise() {
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child > 0)
        _exit(0);
    setsid();
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    if (chdir("/") != 0)
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool daemon = false;
    if (!OptionsRead(argc, argv, &daemon)) {
        fputs(Usage, stderr);
        return 2;
    }
    // SIGTERM and SIGINT are taken by sigwait below; every thread made from
    // here on inherits the blocked mask. A peer that goes away must not end
    // the host with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string state = ConfigStateDir();
    if (!FolderMake(state))
        return Fail("cannot make the state folder " + state + ": " + strerror(errno));
    // One host per state folder: the lock is held until the process ends,
    // however it ends.
    const std::string lockPath = state + "/fvhost.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return Fail("cannot open " + lockPath + ": " + strerror(errno));
    if (flock(lock, LOCK_EX | LOCK_NB) != 0)
        return Fail("another fvhost already serves " + state);
    // The registry is complete before the socket answers.
    ServiceDefaultsEnsure();
    std::string problem;
    const int listenFd = ControlListen(&problem);
    if (listenFd < 0)
        return Fail(problem);
    if (daemon && !Daemonise())
        return Fail(std::string("cannot go to the background: ") + strerror(errno));

    struct stat served;
    if (stat(getenv("FVO_ROOT"), &served) != 0 || !S_ISDIR(served.st_mode))
        fprintf(stderr, "fvhost: the served folder %s is not a folder; peers will find nothing\n", getenv("FVO_ROOT"));
    FvConnectivityEventStart();
    const std::string transport = FvTransportName();
    ServicesLoadAll();
    if (!ControlServe(listenFd, transport))
        return Fail("cannot start the control thread");

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    // New clients find no socket; those connected get failures from here.
    unlink(ControlSocketPath().c_str());
    ServicesUnloadAll();
    fflush(nullptr);
    // _exit: threads of ours may still run, and nothing of them needs to
    // be torn down in order.
    _exit(0);
}
