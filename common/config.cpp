// The platform's configuration from the environment, with the defaults of a
// root service (system folders) or of a user (XDG folders).
#include "config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// An empty variable counts as unset.
std::string EnvironmentGet(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool RunsAsRoot() {
    return geteuid() == 0;
}

std::string HomeDir() {
    std::string home = EnvironmentGet("HOME");
    if (!home.empty())
        return home;
    const passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

// Strips one pair of surrounding double or single quotes, as shell-style
// assignment files (user-dirs.dirs, machine-info) write them.
std::string Unquote(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// The value of NAME=value in a shell-style assignment file; empty when absent.
std::string AssignmentRead(const std::string& path, const std::string& name) {
    std::ifstream file(path);
    std::string line;
    const std::string prefix = name + "=";
    while (std::getline(file, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return Unquote(line.substr(prefix.size()));
    }
    return std::string();
}

// The XDG Public folder: XDG_PUBLICSHARE_DIR of user-dirs.dirs ("$HOME/..."),
// else ~/Public.
std::string PublicDir() {
    const std::string home = HomeDir();
    std::string configHome = EnvironmentGet("XDG_CONFIG_HOME");
    if (configHome.empty())
        configHome = home + "/.config";
    std::string dir = AssignmentRead(configHome + "/user-dirs.dirs", "XDG_PUBLICSHARE_DIR");
    if (dir.compare(0, 5, "$HOME") == 0)
        dir = home + dir.substr(5);
    if (dir.empty() || dir[0] != '/')
        dir = home + "/Public";
    return dir;
}

}  // namespace

std::string ConfigRoot() {
    std::string root = EnvironmentGet("FVO_ROOT");
    if (!root.empty())
        return root;
    return RunsAsRoot() ? std::string("/srv/obex") : PublicDir();
}

std::string ConfigStateDir() {
    std::string state = EnvironmentGet("FVO_STATE_DIR");
    if (!state.empty())
        return state;
    if (RunsAsRoot())
        return "/var/lib/fvobex";
    std::string stateHome = EnvironmentGet("XDG_STATE_HOME");
    if (stateHome.empty())
        stateHome = HomeDir() + "/.local/state";
    return stateHome + "/fvobex";
}

std::string ConfigTransport() {
    std::string transport = EnvironmentGet("FVO_TRANSPORT");
    return transport.empty() ? std::string("auto") : transport;
}

std::string ConfigListen() {
    std::string listen = EnvironmentGet("FVO_LISTEN");
    return listen.empty() ? std::string("127.0.0.1:650") : listen;
}

std::string ConfigPlatformType() {
    std::string type = EnvironmentGet("FVO_PLATFORM_TYPE");
    if (!type.empty())
        return type;
    if (AssignmentRead("/etc/machine-info", "CHASSIS") == "handset")
        return "Smartphone";
    return "PocketPC";
}

std::string ConfigRuntimeDir() {
    std::string runtime = EnvironmentGet("XDG_RUNTIME_DIR");
    return runtime.empty() ? ConfigStateDir() : runtime;
}
