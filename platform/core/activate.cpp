// Service activation: asks the service host of this state folder to load a
// service and opens its device. When no host answers, one is started as
// `fvhost --daemon` from the install's bin folder with our environment (so
// it serves the same state folder) and its socket is waited for, a bounded
// time. The host's standard streams go to /dev/null: the caller may be a
// program with a terminal interface.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "ascii.h"
#include "control_protocol.h"
#include "device_client.h"
#include "fvplatform.h"
#include "fvplatform_host.h"
#include "text_utf8.h"

extern char** environ;

namespace {

constexpr int HostWaitMs = 10000;  // for the started host to answer
constexpr int PollMs = 20;

void Pause(int ms) {
    timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// "fvobexsvc" and "Services\fvobexsvc" both name the key Services\fvobexsvc.
std::u16string ServiceName(const char16_t* name) {
    std::u16string text(name);
    const std::u16string_view prefix = u"services\\";
    if (text.size() > prefix.size() && AsciiEqualNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix))
        text.erase(0, prefix.size());
    return text;
}

// Starts fvhost --daemon and reaps the starter, which ends with 0 once the
// host listens, and with 1 when it cannot serve (or another host does).
// False when the host cannot be started or said it cannot serve.
bool HostStart() {
    const std::string program = FvInstallBinDir() + "/fvhost";
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    for (int stream = 0; stream <= 2; ++stream)
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    // The host outlives the caller: a descriptor of the caller's that it
    // kept (the write end of a pipe someone reads to its end) would stay
    // open as long as the host runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The caller's blocked or ignored signals are not the host's.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--daemon"), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return false;
    for (int waited = 0; waited < HostWaitMs; waited += PollMs) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return true;  // ECHILD: the caller reaps its children itself
        Pause(PollMs);
    }
    return true;  // still starting; the wait for its socket decides
}

// A connection to the host, starting one when none answers.
int HostConnect() {
    int fd = ControlConnect();
    if (fd >= 0)
        return fd;
    if (!HostStart())
        return ControlConnect();  // perhaps another host got there first
    for (int waited = 0; waited < HostWaitMs; waited += PollMs) {
        fd = ControlConnect();
        if (fd >= 0)
            return fd;
        Pause(PollMs);
    }
    return -1;
}

}  // namespace

FvHandle FvActivateService(const char16_t* name, uint32_t /*clientValue*/) {
    std::string service;
    if (name == nullptr || !TextToUtf8(ServiceName(name), &service) || service.empty() ||
        service.find('\\') != std::string::npos) {
        FvSetLastError(FvErrorInvalidParameter);
        return 0;
    }
    const int fd = HostConnect();
    if (fd < 0) {
        FvSetLastError(FvErrorServiceNotActive);
        return 0;
    }
    ControlRequest request = {};
    request.operation = static_cast<uint32_t>(ControlOperation::Activate);
    request.inputLength = static_cast<uint32_t>(service.size());
    ControlReply reply = {};
    std::vector<uint8_t> device;
    if (!ControlExchange(fd, request, std::vector<uint8_t>(service.begin(), service.end()), &reply, &device) ||
        reply.result == 0) {
        close(fd);
        FvSetLastError(reply.lastError != 0 ? reply.lastError : FvErrorServiceNotActive);
        return 0;
    }
    const FvHandle handle = DeviceHandleOpen(fd, std::string(device.begin(), device.end()), 0, 3);
    return handle != FvInvalidHandle ? handle : 0;
}
