// The calls of fvplatform_host.h.
#include "fvplatform_host.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "config.h"
#include "registry.h"
#include "transport.h"

namespace {

std::string ParentDir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

// The folder of the libfvplatform.so that holds this code: the install's
// library folder, from which the programs are found.
std::string FvInstallLibDir() {
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&FvInstallLibDir), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr)
        return ParentDir(info.dli_fname);
    return ParentDir(resolved);
}

// The programs' folder, reached from the libraries' folder by the relative
// path they were installed with (FV_LIB_TO_BIN: "../bin" in a working tree,
// "../../bin" when the libraries live in a private folder such as
// /usr/lib/ferrovan).
std::string FvInstallBinDir() {
    std::string folder = FvInstallLibDir();
    if (folder.empty())
        return std::string();
    std::string rest = FV_LIB_TO_BIN;
    while (rest.rfind("../", 0) == 0) {
        folder = ParentDir(folder);
        rest.erase(0, 3);
    }
    return folder + "/" + rest;
}

std::string FvRegistryFile() {
    return RegistryFilePath();
}

std::string FvRegistryProblem() {
    return RegistryFileProblem();
}

std::string FvTransportName() {
    Transport transport = Transport::Tcp;
    TransportResolve(&transport);
    return transport == Transport::Rfcomm ? "rfcomm" : "tcp " + ConfigListen();
}

std::string FvTransportSettingsProblem() {
    const std::string transport = ConfigTransport();
    if (transport != "rfcomm" && transport != "tcp" && transport != "auto")
        return "FVO_TRANSPORT=" + transport + " is none of rfcomm, tcp and auto";
    sockaddr_storage address;
    socklen_t length = 0;
    if (transport != "rfcomm" && !TcpListenAddressParse(ConfigListen(), &address, &length))
        return "FVO_LISTEN=" + ConfigListen() + " is not a numeric ADDRESS:PORT";
    return std::string();
}
