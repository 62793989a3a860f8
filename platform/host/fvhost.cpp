// fvhost: the service host. Loads the services registered in the registry,
// makes their devices reachable over the control socket of the state
// folder, and unloads them on SIGTERM or SIGINT. Usage and exit codes: Help.
//
// Start-up order: options into the environment (every part of the platform
// reads them from there) and checked, the state folder, the host lock, the
// registry's defaults, the control socket, the move to the background (no
// thread may exist before it), the connectivity event, the services, the
// wait until they listen, the move from root to the serving user, and then
// the control connections (made after that move, so that their threads keep
// what the move keeps) and the service manager's ready signal: a client that
// connects early waits in the backlog until then.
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
#include "host_privileges.h"
#include "host_services.h"
#include "log.h"
#include "program_conventions.h"

namespace {

// How long the start waits for the services' listeners before it reports
// ready anyway (a slow Bluetooth stack); a failure ends the wait at once.
constexpr uint32_t ListenWaitMs = 10000;

const char Usage[] =
    "usage: fvhost [--root DIR] [--state DIR] [--transport rfcomm|tcp|auto] [--listen ADDR:PORT]\n"
    "              [--max-connections N] [--log-level LEVEL] [--user NAME] [--daemon]\n"
    "       fvhost --help | --version\n";

const char Help[] =
    "usage: fvhost [OPTION...]\n"
    "The service host: loads the services of the registry (the OBEX file transfer\n"
    "service fvobexsvc), serves them until SIGTERM or SIGINT, and answers fvctl on\n"
    "the control socket of its state folder. It runs in the foreground.\n"
    "  --root DIR            the served folder (FVO_ROOT; root: /srv/obex, others: ~/Public)\n"
    "  --state DIR           registry and control socket (FVO_STATE_DIR; root: /var/lib/fvobex,\n"
    "                        others: $XDG_STATE_HOME/fvobex)\n"
    "  --transport T         rfcomm, tcp or auto: RFCOMM when the kernel has it (FVO_TRANSPORT)\n"
    "  --listen ADDR:PORT    the numeric TCP address (FVO_LISTEN; 127.0.0.1:650)\n"
    "  --max-connections N   connections served at once (FVO_MAX_CONNECTIONS; 64)\n"
    "  --log-level LEVEL     error, warning, notice, info or debug (FVO_LOG_LEVEL; info):\n"
    "                        info logs every connection and operation, debug every request\n"
    "  --user NAME           started as root, serve as this user once listening\n"
    "                        (default: the owner of the served folder; root stays root)\n"
    "  --daemon              go to the background once the control socket answers\n"
    "  --help                this text\n"
    "  --version             the release and the build's commit\n"
    "The log goes to standard error, with syslog priorities when that is the journal.\n"
    "Exit codes: 0 ended by SIGTERM, SIGINT or fvctl shutdown; 1 cannot start (the\n"
    "log says why); 2 bad command line or settings.\n";

// What the command line gives beyond the environment.
struct HostOptions {
    bool daemon = false;
    std::string user;
};

// Said once on standard error: why the host cannot run.
int Fail(const std::string& text) {
    FvLog(FvLogError, "fvhost: %s", text.c_str());
    return 1;
}

int UsageFail(const std::string& text) {
    if (!text.empty())
        fprintf(stderr, "fvhost: %s\n", text.c_str());
    fputs(Usage, stderr);
    return 2;
}

// A positive 32-bit number in decimal.
bool PositiveNumber(const char* text) {
    const size_t digits = strspn(text, "0123456789");
    if (digits != strlen(text) || digits > 10)
        return false;
    const unsigned long long value = strtoull(text, nullptr, 10);
    return value != 0 && value <= 0xFFFFFFFFull;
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

// Options to the environment, then the settings checked; false with what is
// wrong (empty for a malformed command line).
bool OptionsRead(int argc, char** argv, HostOptions* options, std::string* problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* variable = nullptr;
        if (option == "--daemon") {
            options->daemon = true;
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
        else if (option == "--log-level")
            variable = "FVO_LOG_LEVEL";
        else if (option != "--user")
            return false;
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
            return false;
        ++i;
        if (variable == nullptr)
            options->user = argv[i];
        else
            setenv(variable, argv[i], 1);
    }
    const char* most = getenv("FVO_MAX_CONNECTIONS");
    const char* level = getenv("FVO_LOG_LEVEL");
    int parsed = 0;
    if (most != nullptr && *most != '\0' && !PositiveNumber(most))
        *problem = std::string("FVO_MAX_CONNECTIONS=") + most + " is not a positive number";
    else if (level != nullptr && *level != '\0' && !LogLevelParse(level, &parsed))
        *problem = std::string("FVO_LOG_LEVEL=") + level + " is none of error, warning, notice, info and debug";
    else if (*problem = FvTransportSettingsProblem(); problem->empty())
        *problem = HostUserProblem(options->user);
    if (!problem->empty())
        return false;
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
    const int answered = ProgramConventionsAnswer(argc, argv, "fvhost", Help);
    if (answered != ProgramNotAnswered)
        return answered;
    HostOptions options;
    std::string wrong;
    if (!OptionsRead(argc, argv, &options, &wrong))
        return UsageFail(wrong);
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
    if (options.daemon && !Daemonise())
        return Fail(std::string("cannot go to the background: ") + strerror(errno));

    // A folder that cannot be served is not advertised: the listener stays
    // closed and says why until a start finds the folder usable.
    FvListenersRequireServedFolder();
    FvConnectivityEventStart();
    const std::string transport = FvTransportName();
    ServicesLoadAll();
    ServicesAwaitListening(ListenWaitMs);
    bool started = HostPrivilegesDrop(options.user, &problem);
    if (started && !ControlServe(listenFd, transport)) {
        problem = "cannot start the control thread";
        started = false;
    }
    // From here a failure unloads what was loaded before it ends the host.
    if (!started) {
        unlink(ControlSocketPath().c_str());
        ServicesUnloadAll();
        return Fail(problem);
    }
    FvServiceManagerNotify("READY=1\nSTATUS=" + FvListenerStatus());

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    FvServiceManagerNotify("STOPPING=1\nSTATUS=stopping");
    // New clients find no socket; those connected get failures from here.
    unlink(ControlSocketPath().c_str());
    ServicesUnloadAll();
    fflush(nullptr);
    // _exit: threads of ours may still run, and nothing of them needs to
    // be torn down in order.
    _exit(0);
}
