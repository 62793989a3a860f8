// fvhost with the test service, driven through the device client and
// fvctl: the device round trip, the control socket, start-up checks, the
// registry defaults and the unload on SIGTERM.
#include <sys/socket.h>
#include <sys/stat.h>
#include <pwd.h>
#include <sys/un.h>

#include "fvplatform.h"
#include "host_harness.h"

namespace {

using test::Bytes;
using test::BytesEqual;
using test::FileText;

constexpr uint32_t CodeStatus = 0x01040020;
constexpr uint32_t CodeEcho = 0x00220004;  // the test service copies input to output

class HostTest : public test::HostFixture {};

FvHandle DeviceOpen(const char16_t* name = u"FVO0:") {
    return FvCreateFile(name, 0, 3, nullptr, 3, 0x80, 0);
}

TEST_F(HostTest, DeviceCallsReachTheServiceAndCarryItsLastErrorBack) {
    HostStart();
    const FvHandle device = DeviceOpen();
    ASSERT_NE(FvInvalidHandle, device);

    const Bytes input = {0x01, 0x02, 0x03};
    uint8_t output[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t returned = 99;
    ASSERT_EQ(1, FvDeviceIoControl(device, CodeEcho, input.data(), 3, output, 4, &returned, nullptr));
    EXPECT_EQ(3u, returned);
    EXPECT_TRUE(BytesEqual(Bytes{0x01, 0x02, 0x03, 0xEE}, output, 4));  // the byte not written stays
    // Addresses of none arrive as none, lengths as given.
    ASSERT_EQ(1, FvDeviceIoControl(device, CodeEcho, nullptr, 12, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(12u, returned);

    // Refused sizes: nothing written, no last error set by the service.
    FvSetLastError(0);
    uint8_t status[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    returned = 77;
    EXPECT_EQ(0, FvDeviceIoControl(device, CodeStatus, nullptr, 0, status, 8, &returned, nullptr));
    EXPECT_EQ(0u, FvGetLastError());
    EXPECT_EQ(77u, returned);
    EXPECT_TRUE(BytesEqual(Bytes(8, 0xAA), status, 8));

    // An unknown code: the service sets 87 and it arrives on this thread.
    EXPECT_EQ(0, FvDeviceIoControl(device, 0x01040010, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(uint32_t{FvErrorInvalidParameter}, FvGetLastError());

    EXPECT_EQ(1, FvCloseHandle(device));
    EXPECT_EQ(0, FvDeviceIoControl(device, CodeStatus, nullptr, 0, status, 4, &returned, nullptr));
    EXPECT_EQ(uint32_t{FvErrorInvalidHandle}, FvGetLastError());
    const std::vector<std::string> expected = {"init",           "open",           "ioctl 00220004", "ioctl 00220004",
                                               "ioctl 01040020", "ioctl 01040010", "close"};
    EXPECT_EQ(expected, Calls());

    EXPECT_EQ(FvInvalidHandle, DeviceOpen(u"FVO1:"));
    EXPECT_EQ(uint32_t{FvErrorFileNotFound}, FvGetLastError());
}

TEST_F(HostTest, WithoutAHostThereIsNoDevice) {
    EXPECT_EQ(FvInvalidHandle, DeviceOpen());
    EXPECT_EQ(uint32_t{FvErrorFileNotFound}, FvGetLastError());
    const test::RunResult status = Ctl({"status"});
    EXPECT_EQ(3, status.exitCode);
    EXPECT_EQ("stopped\n", status.out);
}

TEST_F(HostTest, TheControlSocketIsTheOwnersOnly) {
    HostStart();
    struct stat status;
    ASSERT_EQ(0, stat(ControlSocketPath().c_str(), &status));
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(0600u, status.st_mode & 07777);

    if (geteuid() != 0)
        GTEST_SKIP() << "the peer check needs a second user";
    // Even with the way and the file opened up, another user's requests go
    // unanswered.
    chmod(dir_.path().c_str(), 0711);
    chmod(state_.c_str(), 0711);
    chmod(ControlSocketPath().c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        const int fd = ControlConnect();
        if (fd < 0)
            _exit(3);
        ControlRequest request = {};
        request.operation = static_cast<uint32_t>(ControlOperation::HostInfo);
        ControlReply reply;
        std::vector<uint8_t> payload;
        _exit(ControlExchange(fd, request, {}, &reply, &payload) ? 1 : 0);
    }
    EXPECT_EQ(0, test::ExitCodeWait(child));
}

TEST_F(HostTest, AStaleSocketIsReplacedAndALiveHostIsKept) {
    // A socket file that nobody listens on, as a crashed host leaves it.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, ControlSocketPath().c_str());
    ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    close(stale);

    HostStart();
    const FvHandle device = DeviceOpen();
    ASSERT_NE(FvInvalidHandle, device);
    FvCloseHandle(device);

    const test::RunResult second = test::Run(dir_.path() + "/ctl", {bin_ + "/fvhost"});
    EXPECT_EQ(1, second.exitCode);
    // One line in the log, at error level.
    const std::string said = " error: fvhost: another fvhost already serves " + state_ + "\n";
    ASSERT_GE(second.err.size(), said.size());
    EXPECT_EQ(said, second.err.substr(second.err.find(' ', second.err.find(' ') + 1))) << second.err;
    EXPECT_EQ(1u, test::Lines(second.err).size()) << second.err;
    const FvHandle again = DeviceOpen();
    EXPECT_NE(FvInvalidHandle, again);  // the first one still serves
    FvCloseHandle(again);
}

TEST_F(HostTest, SigtermDeinitsUnloadsAndExitsZero) {
    HostStart();
    const FvHandle device = DeviceOpen();
    ASSERT_NE(FvInvalidHandle, device);
    EXPECT_EQ(0, HostStop());
    const std::vector<std::string> expected = {"init", "open", "deinit", "unload"};
    EXPECT_EQ(expected, Calls());
    EXPECT_FALSE(std::filesystem::exists(ControlSocketPath()));
    // The handle outlives its host; its calls fail plainly.
    uint32_t running = 0;
    EXPECT_EQ(0, FvDeviceIoControl(device, CodeStatus, nullptr, 0, &running, 4, nullptr, nullptr));
    EXPECT_EQ(uint32_t{FvErrorDeviceNotConnected}, FvGetLastError());
    FvCloseHandle(device);
}

TEST_F(HostTest, AServiceThatDoesNotLoadIsShownAndLogged) {
    RegistryWrite(ServiceSection(dir_.path() + "/absent.so"));
    HostStart();
    const test::RunResult status = Ctl({"status"});
    EXPECT_EQ(1, status.exitCode);
    EXPECT_EQ("stopped: the service's device FVO0: is not loaded; the host's log says why",
              test::Lines(status.out).at(0));
    EXPECT_NE(std::string::npos, FileText(dir_.path() + "/run.err").find(" warning: fvhost: cannot load service fvobexsvc: "))
        << FileText(dir_.path() + "/run.err");
}

// What fvhost finds in the registry and what it leaves there.
struct DefaultsCase {
    const char* label;
    bool keyGiven;   // Services\fvobexsvc exists with "Dll" and the lines given
    const char* given;
    const char* expected;  // the fvobexsvc section afterwards, less its "Dll" line
};

TEST_F(HostTest, StartAddsWhatIsMissingAndSecurityOnlyToANewKey) {
    const DefaultsCase cases[] = {
        {"existing key", true, "", "\"Prefix\"=\"FVO\"\n\"Index\"=dword:00000000\n"},
        {"new key", false, "",
         "\"Prefix\"=\"FVO\"\n\"Index\"=dword:00000000\n\"Enabled\"=dword:00000001\n"
         "\"Authenticated\"=dword:00000001\n\"Encrypted\"=dword:00000001\n"},
        // A comment ends in a backslash; the value below it stays.
        {"comment above a value", true, "; was: \"Old\"=hex:01,\\\n\"Enabled\"=dword:00000001\n",
         "; was: \"Old\"=hex:01,\\\n\"Enabled\"=dword:00000001\n\"Prefix\"=\"FVO\"\n\"Index\"=dword:00000000\n"},
    };
    for (const DefaultsCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Without the key the test service is registered under another name.
        RegistryWrite(c.keyGiven ? ServiceSection(FV_TEST_SERVICE) + c.given
                                 : "[HKEY_LOCAL_MACHINE\\Services\\other]\n\"Dll\"=\"" FV_TEST_SERVICE
                                   "\"\n\"Prefix\"=\"TST\"\n");
        HostStart();
        const std::string dll = c.keyGiven ? FV_TEST_SERVICE : "libfvobexsvc.so";
        const std::string text = FileText(state_ + "/registry.reg");
        EXPECT_NE(std::string::npos, text.find(ServiceSection(dll) + c.expected)) << text;
        EXPECT_EQ(0, HostStop());
    }
}

TEST_F(HostTest, FvctlCommands) {
    HostStart();
    struct CtlCase {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(nullptr, user);
    const CtlCase cases[] = {
        // The test service does not list connections: no line for them.
        {{"status"}, 0,
         "running\ntransport: tcp on 127.0.0.1:0; the authentication and encryption options have no effect on TCP\n"
         "served folder: " + dir_.path() + "\nhost user: " + user->pw_name + "\n"},
        {{"start"}, 0, ""},
        {{"stop"}, 0, ""},
        {{"restart"}, 0, ""},
        {{"config"}, 0, "enabled=1 encrypt=1 authenticate=1\n"},
        {{"config", "encrypt=0", "authenticate=2"}, 0, "enabled=1 encrypt=0 authenticate=2\n"},
        {{"config", "volume=3"}, 2, ""},
        {{"ioctl", "0x00220004", "--in", "a1b2", "--out", "4"}, 0, "result=1 lasterror=0 returned=2 out=a1b2\n"},
        {{"ioctl", "0x01040020", "--out", "8"}, 0, "result=0 lasterror=0 returned=0 out=\n"},
        {{"ioctl", "0x01040010"}, 0, "result=0 lasterror=87 returned=0 out=\n"},
        {{"ioctl", "0x1", "--in", "abc"}, 2, ""},
        {{"records"}, 0, ""},
        {{"activate"}, 0, ""},
        {{"frobnicate"}, 2, ""},
    };
    for (const CtlCase& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const test::RunResult result = Ctl(c.args);
        EXPECT_EQ(c.exitCode, result.exitCode) << result.err;
        EXPECT_EQ(c.out, result.out);
    }
    const test::RunResult shutdown = Ctl({"shutdown"});
    EXPECT_EQ(0, shutdown.exitCode);
    EXPECT_EQ(0, test::ExitCodeWait(host_));  // gone by the time fvctl returns
    host_ = 0;
    EXPECT_EQ("deinit", Calls().at(Calls().size() - 2));
    EXPECT_EQ(3, Ctl({"start"}).exitCode);
}

}  // namespace
