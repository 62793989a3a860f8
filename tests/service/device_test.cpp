// The control codes through the real device path: the installed service
// host on a temporary state folder, driven by fvctl and by the platform's
// device client. Needs the installed tree in FV_INSTALL_DIR.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "service_entry.h"
#include "service_harness.h"

extern char** environ;

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

struct CommandResult {
    int exitCode;
    std::string output;
};

// A host of our own on its own state folder, root and port.
class Device : public ::testing::Test {
protected:
    void SetUp() override {
        const char* install = getenv("FV_INSTALL_DIR");
        if (!install || !*install)
            GTEST_SKIP() << "FV_INSTALL_DIR is not set: run after cmake --install (scripts/test does)";
        bin = std::string(install) + "/bin";
        if (!std::filesystem::exists(bin + "/fvhost") || !std::filesystem::exists(bin + "/fvctl"))
            GTEST_SKIP() << "no fvhost or fvctl in " << bin;
        state = StateDir() + "/device";
        root = RootDir() + "/device";
        std::filesystem::create_directories(state);
        std::filesystem::create_directories(root);
        port = std::to_string(FreePort());
        StateRegistryWrite("\"Enabled\"=dword:00000001\n\"Authenticated\"=dword:00000000\n"
                           "\"Encrypted\"=dword:00000000\n");
        HostStart();
    }

    void TearDown() override {
        if (host > 0) {
            kill(host, SIGTERM);
            int status = 0;
            waitpid(host, &status, 0);
        }
        std::filesystem::remove_all(state);
        std::filesystem::remove_all(root);
    }

    void StateRegistryWrite(const std::string& values) {
        std::ofstream(state + "/registry.reg", std::ios::trunc)
            << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]\n\"Dll\"=\"libfvobexsvc.so\"\n"
               "\"Prefix\"=\"FVO\"\n\"Index\"=dword:00000000\n"
            << values;
    }

    void HostStart() {
        const std::string fvhost = bin + "/fvhost";
        const std::string listen = "127.0.0.1:" + port;
        const char* argv[] = {fvhost.c_str(), "--state", state.c_str(), "--root", root.c_str(), "--transport",
                              "tcp", "--listen", listen.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (state + "/fvhost.err").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(posix_spawn(&host, fvhost.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        bool answered = false;
        for (int i = 0; i < 1000 && !answered; ++i) {
            answered = Fvctl("status").exitCode == 0;
            if (!answered)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(answered) << "fvhost did not answer";
    }

    CommandResult Fvctl(const std::string& arguments) {
        const std::string command = "FVO_STATE_DIR='" + state + "' '" + bin + "/fvctl' " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char chunk[256];
        while (pipe && fgets(chunk, sizeof(chunk), pipe))
            output += chunk;
        int status = pipe ? pclose(pipe) : -1;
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
        for (int i = 0; i < 1000; ++i) {
            if (FvctlStatus() == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string bin;
    std::string state;
    std::string root;
    std::string port;
    pid_t host = 0;
};

struct IoctlCase {
    const char* arguments;  // after "fvctl ioctl"
    const char* expected;   // the line fvctl prints
};

TEST_F(Device, ControlCodesThroughFvctl) {
    ASSERT_TRUE(FvctlStatusWaitFor("running"));
    EXPECT_EQ(Fvctl("config").output, "enabled=1 encrypt=0 authenticate=0");

    const IoctlCase cases[] = {
        {"0x01040020 --out 4", "result=1 lasterror=0 returned=4 out=01000000"},
        {"0x01040020 --out 8", "result=0 lasterror=0 returned=0 out="},
        {"0x01040010", "result=0 lasterror=87 returned=0 out="},
        {"0x01040FA4 --out 12", "result=1 lasterror=0 returned=12 out=010000000000000000000000"},
        {"0x01040FA4 --out 11", "result=0 lasterror=0 returned=0 out="},
        {"0x01040FA0 --in 020000000000000000000000", "result=1 lasterror=0 returned=0 out="},
        {"0x01040FA0 --in 0200000000", "result=0 lasterror=0 returned=0 out="},
    };
    for (const IoctlCase& row : cases) {
        SCOPED_TRACE(row.arguments);
        EXPECT_EQ(Lower(Fvctl(std::string("ioctl ") + row.arguments).output), row.expected);
    }
    std::ifstream stored(state + "/registry.reg");
    std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"Enabled\"=dword:00000002"), std::string::npos) << text;

    EXPECT_EQ(Fvctl("config authenticate=1 encrypt=1").exitCode, 0);
    EXPECT_EQ(Fvctl("config").output, "enabled=1 encrypt=1 authenticate=1");

    // The record names the port's low 8 bits in byte 26 (hex digits 52, 53).
    CommandResult records = Fvctl("records");
    char channel[3];
    snprintf(channel, sizeof(channel), "%02x", unsigned(std::stoi(port) & 0xFF));
    const std::string recordHex = Lower(records.output);
    const size_t start = recordHex.find("354b0900");
    ASSERT_NE(start, std::string::npos) << records.output;
    EXPECT_EQ(recordHex.substr(start + 52, 2), channel) << records.output;

    EXPECT_EQ(Fvctl("stop").exitCode, 0);
    EXPECT_EQ(FvctlStatus(), "stopped");
    EXPECT_EQ(Fvctl("records").output.find("354b"), std::string::npos);
    EXPECT_EQ(Fvctl("start").exitCode, 0);
    EXPECT_TRUE(FvctlStatusWaitFor("running"));
    EXPECT_EQ(Fvctl("restart").exitCode, 0);
    EXPECT_TRUE(FvctlStatusWaitFor("running"));
}

// The platform's device client, as the settings program uses it.
TEST_F(Device, ControlCodesThroughTheDeviceClient) {
    ASSERT_TRUE(FvctlStatusWaitFor("running"));
    const std::string ownState = StateDir();
    setenv("FVO_STATE_DIR", state.c_str(), 1);
    FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
    EXPECT_NE(device, FvInvalidHandle);
    if (device != FvInvalidHandle) {
        uint32_t fields[3] = {9, 9, 9};
        uint32_t returned = 0;
        EXPECT_NE(FvDeviceIoControl(device, CtlGetConfig, nullptr, 0, fields, 12, &returned, nullptr), 0);
        EXPECT_EQ(returned, 12u);
        EXPECT_EQ(fields[0], 1u);
        EXPECT_EQ(fields[1], 0u);
        EXPECT_EQ(fields[2], 0u);

        uint32_t running = 9;
        EXPECT_NE(FvDeviceIoControl(device, CtlStatus, nullptr, 0, &running, 4, &returned, nullptr), 0);
        EXPECT_EQ(running, 1u);
        uint32_t wide[2] = {9, 9};
        EXPECT_EQ(FvDeviceIoControl(device, CtlStatus, nullptr, 0, wide, 8, &returned, nullptr), 0);
        EXPECT_EQ(wide[0], 9u);

        FvSetLastError(0);
        EXPECT_EQ(FvDeviceIoControl(device, 0x01040010, nullptr, 0, nullptr, 0, &returned, nullptr), 0);
        EXPECT_EQ(FvGetLastError(), 87u);

        EXPECT_NE(FvDeviceIoControl(device, CtlStop, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
        EXPECT_NE(FvDeviceIoControl(device, CtlStatus, nullptr, 0, &running, 4, &returned, nullptr), 0);
        EXPECT_EQ(running, 0u);
        FvCloseHandle(device);
    }
    setenv("FVO_STATE_DIR", ownState.c_str(), 1);
}

// SIGTERM unloads the service while a connection is served: the host ends
// at once and cleanly, and the peer sees its connection closed.
TEST_F(Device, HostEndsWithConnectionsOpen) {
    ASSERT_TRUE(FvctlStatusWaitFor("running"));
    ObexPeer peer;
    ASSERT_TRUE(peer.Open(uint16_t(std::stoi(port))));
    peer.Send(ConnectPacket());
    ASSERT_EQ(ResponseCode(peer.Receive()), 0xA0);

    ASSERT_EQ(kill(host, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    host = 0;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(peer.ClosedByServer());
}

}  // namespace
