// A service host of our own for tests through the real device path: the
// installed fvhost on a temporary state folder and root, TCP on a free
// loopback port, with registry.reg written by the test. Driven by fvctl and
// by the platform's device client. Needs the installed tree in
// FV_INSTALL_DIR; the tests skip without it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "service_harness.h"

extern char** environ;

struct FvctlResult {
    int exitCode;
    std::string output;  // standard output and error, trailing blanks removed
};

// The registry values of a usual install, enabled and without security.
inline const char* DeviceValuesUsual() {
    return "\"Enabled\"=dword:00000001\n\"Authenticated\"=dword:00000000\n\"Encrypted\"=dword:00000000\n";
}

class DeviceHost : public ::testing::Test {
protected:
    void SetUp() override {
        const char* install = getenv("FV_INSTALL_DIR");
        if (!install || !*install)
            GTEST_SKIP() << "FV_INSTALL_DIR is not set: run after cmake --install (scripts/test does)";
        bin = std::string(install) + "/bin";
        if (!std::filesystem::exists(bin + "/fvhost") || !std::filesystem::exists(bin + "/fvctl"))
            GTEST_SKIP() << "no fvhost or fvctl in " << bin;
        std::string pattern = StateDir() + "/host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        state = pattern;
        root = state + "/root";
        std::filesystem::create_directories(root);
        port = FreePort();
    }

    // A host still there must end cleanly; a sanitizer's report on its
    // standard error shows why it did not.
    void TearDown() override {
        if (host > 0) {
            const int status = HostEnd();
            std::ifstream errors(state + "/fvhost.err");
            std::stringstream said;
            said << errors.rdbuf();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fvhost ended with " << status << ":\n"
                                                                       << said.str();
        }
        std::error_code ignored;
        std::filesystem::remove_all(state, ignored);
    }

    // Replaces registry.reg with the service's key and these value lines, or
    // with another service's key only. The file the host read last is kept
    // under another name so that its inode cannot come back for the new
    // file: the host sees a new file and reads it at its next key open.
    void RegistryStore(const std::string& valueLines, bool keyPresent = true) {
        std::string text = "REGEDIT4\n\n";
        if (keyPresent) {
            text += "[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]\n\"Dll\"=\"libfvobexsvc.so\"\n"
                    "\"Prefix\"=\"FVO\"\n\"Index\"=dword:00000000\n" +
                    valueLines;
        } else {
            text += "[HKEY_LOCAL_MACHINE\\Services\\other]\n\"Dll\"=\"libother.so\"\n";
        }
        const std::string path = state + "/registry.reg";
        const std::string temporary = path + ".test";
        std::ofstream(temporary, std::ios::trunc) << text;
        link(path.c_str(), (path + ".old" + std::to_string(++stores)).c_str());
        ASSERT_EQ(rename(temporary.c_str(), path.c_str()), 0);
    }

    std::string RegistryOnDisk() {
        std::ifstream file(state + "/registry.reg");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Starts fvhost on the registry stored now and waits until it answers.
    void HostStart() {
        const std::string fvhost = bin + "/fvhost";
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        const char* argv[] = {fvhost.c_str(), "--state", state.c_str(), "--root", root.c_str(), "--transport",
                              "tcp", "--listen", listen.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (state + "/fvhost.err").c_str(), O_WRONLY | O_CREAT, 0600);
        const int spawned = posix_spawn(&host, fvhost.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        bool answered = false;
        for (int i = 0; i < 2000 && !answered; ++i) {
            answered = Fvctl("status").exitCode == 0;
            if (!answered)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(answered) << "fvhost did not answer";
    }

    // SIGTERM and wait; the exit status, or -1 when there was no host.
    int HostEnd(int signal = SIGTERM) {
        if (host <= 0)
            return -1;
        kill(host, signal);
        int status = 0;
        waitpid(host, &status, 0);
        host = 0;
        return status;
    }

    // False once the host has ended; it is reaped then.
    bool HostAlive() {
        int status = 0;
        if (host <= 0)
            return false;
        if (waitpid(host, &status, WNOHANG) == 0)
            return true;
        host = 0;
        return false;
    }

    FvctlResult Fvctl(const std::string& arguments) {
        const std::string command = "FVO_STATE_DIR='" + state + "' '" + bin + "/fvctl' " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char chunk[256];
        while (pipe && fgets(chunk, sizeof(chunk), pipe))
            output += chunk;
        const int status = pipe ? pclose(pipe) : -1;
        while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
            output.pop_back();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    // The first line of fvctl status: running or stopped.
    std::string FvctlStatus() {
        const std::string output = Fvctl("status").output;
        return output.substr(0, output.find('\n'));
    }

    bool FvctlStatusWaitFor(const std::string& want) {
        for (int i = 0; i < 2000; ++i) {
            if (FvctlStatus() == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string bin;
    std::string state;
    std::string root;
    uint16_t port = 0;
    pid_t host = 0;
    int stores = 0;  // registry files stored so far
};

// A host that runs the service, enabled and without security.
class RunningDeviceHost : public DeviceHost {
protected:
    void SetUp() override {
        DeviceHost::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        RegistryStore(DeviceValuesUsual());
        ASSERT_NO_FATAL_FAILURE(HostStart());
        ASSERT_TRUE(FvctlStatusWaitFor("running"));
    }
};

// The device client finds the host through FVO_STATE_DIR, read at each
// call; this points it at a test's own host for a scope. Set it before any
// thread of the test starts and let it end after they are joined.
class DeviceStateScope {
public:
    explicit DeviceStateScope(const std::string& state) : saved(StateDir()) {
        setenv("FVO_STATE_DIR", state.c_str(), 1);
    }
    ~DeviceStateScope() {
        setenv("FVO_STATE_DIR", saved.c_str(), 1);
    }
    DeviceStateScope(const DeviceStateScope&) = delete;
    DeviceStateScope& operator=(const DeviceStateScope&) = delete;

private:
    std::string saved;
};
