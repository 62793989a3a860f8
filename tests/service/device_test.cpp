// The control codes through the real device path: the installed service
// host on a temporary state folder, driven by fvctl and by the platform's
// device client. Needs the installed tree in FV_INSTALL_DIR.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "device_fixture.h"
#include "service_entry.h"

namespace {

// tolower is undefined for negative values, which a plain char may hold, so each character goes
// through unsigned char first. Lowering the output lets the tests compare hex digits whatever case
// fvctl prints them in.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

class Device : public RunningDeviceHost {};

// The output is lowered before the comparison, so expected must be written in lowercase; a capital
// letter in it could never match.
struct IoctlCase {
    const char* arguments;  // after "fvctl ioctl"
    const char* expected;   // the line fvctl prints
};

TEST_F(Device, ControlCodesThroughFvctl) {
    ASSERT_TRUE(FvctlStatusWaitFor("running"));
    EXPECT_EQ(Fvctl("config").output, "enabled=1 encrypt=0 authenticate=0");

    // The order matters: the get row expects enabled 1 and must come before the row that stores 2.
    // The last row sends 5 bytes in place of 12, and its refusal must leave that 2 in the file
    // read below.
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
    // The file is read directly because config shows any non-zero value as 1 and could not tell a
    // stored 2 from a 1.
    std::ifstream stored(state + "/registry.reg");
    std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"Enabled\"=dword:00000002"), std::string::npos) << text;

    // Enabled is not named, so it must still read as 1 afterwards. The start and restart further
    // down then run with encrypt and authenticate stored as 1.
    EXPECT_EQ(Fvctl("config authenticate=1 encrypt=1").exitCode, 0);
    EXPECT_EQ(Fvctl("config").output, "enabled=1 encrypt=1 authenticate=1");

    // The record names the port's low 8 bits in byte 26 (hex digits 52, 53).
    FvctlResult records = Fvctl("records");
    char channel[3];
    // For port 40001, which is 0x9C41, the mask leaves 0x41 and the text is "41".
    snprintf(channel, sizeof(channel), "%02x", unsigned(port & 0xFF));
    const std::string recordHex = Lower(records.output);
    const size_t start = recordHex.find("354b0900");
    // This must stop the test: with npos the sum start + 52 would wrap round to 51 and pick
    // unrelated digits.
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
    DeviceStateScope scope(state);
    FvHandle device = FvCreateFile(u"FVO0:", 0, 3, nullptr, 3, 0x80, 0);
    EXPECT_NE(device, FvInvalidHandle);
    // EXPECT does not leave the test, so this check keeps the calls below from using an invalid
    // handle.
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
        // Status takes exactly 4 bytes. With 8 the call must fail and leave the filler 9 in place.
        uint32_t wide[2] = {9, 9};
        EXPECT_EQ(FvDeviceIoControl(device, CtlStatus, nullptr, 0, wide, 8, &returned, nullptr), 0);
        EXPECT_EQ(wide[0], 9u);

        // Cleared first so that the 87 read afterwards comes from the unknown code and not from an
        // earlier call.
        FvSetLastError(0);
        EXPECT_EQ(FvDeviceIoControl(device, 0x01040010, nullptr, 0, nullptr, 0, &returned, nullptr), 0);
        EXPECT_EQ(FvGetLastError(), 87u);

        // No pointer for the count is given here, and the call must still succeed.
        EXPECT_NE(FvDeviceIoControl(device, CtlStop, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
        // There is no wait after the stop, so status has to report 0 as soon as the stop call has
        // returned. The variable still holds 1 from before, which means the 0 must be written by
        // this call.
        EXPECT_NE(FvDeviceIoControl(device, CtlStatus, nullptr, 0, &running, 4, &returned, nullptr), 0);
        EXPECT_EQ(running, 0u);
        FvCloseHandle(device);
    }
}

// SIGTERM unloads the service while a connection is served: the host ends
// at once and cleanly, and the peer sees its connection closed.
TEST_F(Device, HostEndsWithConnectionsOpen) {
    ASSERT_TRUE(FvctlStatusWaitFor("running"));
    ObexPeer peer;
    ASSERT_TRUE(peer.Open(port));
    peer.Send(ConnectPacket());
    // Waiting for the answer makes sure the server is serving this connection before the signal is
    // sent; otherwise the host could end before it had taken the connection up.
    ASSERT_EQ(ResponseCode(peer.Receive()), 0xA0);

    // HostEnd reaps the process and clears host, so TearDown skips its own check of the exit
    // status. That is why the status is checked here.
    const int status = HostEnd();
    EXPECT_TRUE(WIFEXITED(status));
    // WEXITSTATUS has a meaning only after a normal exit; a host killed by a signal gives -1 and
    // fails the comparison.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(peer.ClosedByServer());
}

}  // namespace
