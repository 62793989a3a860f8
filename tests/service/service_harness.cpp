/*
 * Gives the service tests their surroundings and a raw client to talk through. Static
 * initialisation makes two temporary folders, picks a port and exports them in environment
 * variables; an exit handler removes the folders. A test then writes the registry text, starts the
 * service through the control call and polls its status until it reads 1. Over TCP, the client
 * sends whole, cut or mislabelled packets and reads the answers by their length field. The fixture
 * keeps the order: fakes and registry before a start, the stop before the closing checks.
 */
#include "service_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform_fakes.h"
#include "service_entry.h"

namespace {

struct Environment {
    std::string state;
    std::string root;
    uint16_t port = 0;
};

}  // namespace

// Binding with port 0 lets the kernel choose a free port, and getsockname reads the choice back.
// The socket is closed before returning, so the port is not reserved for the caller.
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

namespace {

// The pattern must end in XXXXXX. mkdtemp writes the chosen name over those characters, hence the
// local copy. A failure gives an empty string.
std::string TemporaryDir(const char* pattern) {
    std::string path = std::string("/tmp/") + pattern;
    char* made = mkdtemp(path.data());
    return made ? std::string(made) : std::string();
}

// Before main: the platform reads these at every call.
Environment& EnvironmentMade() {
    // A function-local static, so whichever caller comes first builds the environment, whatever
    // the order in which source files are initialised. The object is never deleted and so still
    // exists when the exit handler asks for it.
    static Environment* environment = [] {
        auto* made = new Environment;
        made->state = TemporaryDir("fvsvc-state-XXXXXX");
        made->root = TemporaryDir("fvsvc-root-XXXXXX");
        made->port = FreePort();
        setenv("FVO_STATE_DIR", made->state.c_str(), 1);
        setenv("FVO_ROOT", made->root.c_str(), 1);
        setenv("FVO_TRANSPORT", "tcp", 1);
        setenv("FVO_LISTEN", ("127.0.0.1:" + std::to_string(made->port)).c_str(), 1);
        atexit([] {
            // The error_code overload keeps a failed removal from throwing during exit.
            std::error_code ignored;
            std::filesystem::remove_all(EnvironmentMade().state, ignored);
            std::filesystem::remove_all(EnvironmentMade().root, ignored);
        });
        return made;
    }();
    return *environment;
}

// Exists for its side effect: initialising it forces the environment to be made even if no test
// asks for a folder or port.
const bool environmentReady = (EnvironmentMade(), true);

// Tests before sleeping, so a condition that already holds costs no delay. The 10000 sleeps of 1
// ms make the limit at least 10 s, plus the time the condition itself takes.
bool PollFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

const std::string& StateDir() {
    return EnvironmentMade().state;
}

const std::string& RootDir() {
    return EnvironmentMade().root;
}

uint16_t ListenPort() {
    return EnvironmentMade().port;
}

std::string RegistryValues(uint32_t enabled, uint32_t authenticated, uint32_t encrypted) {
    // The text takes 83 characters and a terminator whatever the values, as %08x writes exactly
    // eight digits for a 32-bit number.
    char text[160];
    snprintf(text, sizeof(text),
             "\"Enabled\"=dword:%08x\n\"Authenticated\"=dword:%08x\n\"Encrypted\"=dword:%08x\n", enabled,
             authenticated, encrypted);
    return text;
}

void RegistryWrite(const std::string& valueLines, bool keyPresent) {
    std::string text = "REGEDIT4\n\n";
    if (keyPresent) {
        text += "[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]\n"
                "\"Dll\"=\"libfvobexsvc.so\"\n\"Prefix\"=\"FVO\"\n\"Index\"=dword:00000000\n";
        text += valueLines;
    } else {
        // An unrelated key keeps the file well formed while the service's own key is absent.
        text += "[HKEY_LOCAL_MACHINE\\Services\\other]\n\"Dll\"=\"libother.so\"\n";
    }
    // A new file under the name, so that the registry sees the change at once.
    const std::string path = StateDir() + "/registry.reg";
    const std::string temporary = path + ".test";
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the rename puts it in place.
    std::ofstream(temporary, std::ios::trunc) << text;
    rename(temporary.c_str(), path.c_str());
}

std::string RegistryRead() {
    std::ifstream file(StateDir() + "/registry.reg");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

uint32_t Control(uint32_t code) {
    return FVO_IOControl(1, code, nullptr, 0, nullptr, 0, nullptr);
}

uint32_t Status() {
    // Starts at the failure value, so a call that reports success without writing cannot pass for
    // status 0 or 1.
    uint32_t value = 0xFFFFFFFF;
    uint32_t returned = 0;
    if (!FVO_IOControl(1, CtlStatus, nullptr, 0, reinterpret_cast<uint8_t*>(&value), 4, &returned))
        return 0xFFFFFFFF;
    return value;
}

bool StatusWaitFor(uint32_t want) {
    return PollFor([want] { return Status() == want; });
}

bool ServerThreadsWaitEnd() {
    return PollFor([] { return ServerThreadsLive() == 0; });
}

::testing::AssertionResult BytesEqual(const Bytes& expected, const Bytes& actual) {
    if (expected == actual)
        return ::testing::AssertionSuccess();
    auto hex = [](const Bytes& bytes) {
        std::string text;
        // Holds the longest piece: a space, two digits and the terminator.
        char pair[4];
        for (size_t i = 0; i < bytes.size(); ++i) {
            snprintf(pair, sizeof(pair), i ? " %02X" : "%02X", bytes[i]);
            text += pair;
        }
        return text;
    };
    return ::testing::AssertionFailure() << "\n  expected (" << expected.size() << "): " << hex(expected)
                                         << "\n  actual   (" << actual.size() << "): " << hex(actual);
}

ObexPeer::ObexPeer() : fd(-1) {}

ObexPeer::~ObexPeer() {
    Close();
}

// A failed connect leaves the socket in fd, where Close or the destructor still releases it.
bool ObexPeer::Open(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    int on = 1;
    // Small pieces leave at once instead of being held back to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed link into an
// error return, where SIGPIPE would end the test program. An error ends the sending silently; a
// test notices by what it receives next.
void ObexPeer::Send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return;
        sent += size_t(count);
    }
}

bool ObexPeer::ReceiveExactly(uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count) {
        ssize_t received = recv(fd, into + got, count - got, 0);
        if (received <= 0)
            return false;
        got += size_t(received);
    }
    return true;
}

Bytes ObexPeer::Receive() {
    Bytes packet(3);
    if (!ReceiveExactly(packet.data(), 3))
        return {};
    // The length is big-endian and counts the three bytes already read: A0 00 1F means 31 in all,
    // so 28 more follow. A value of 3 or less yields just those three bytes.
    size_t length = size_t(packet[1]) << 8 | packet[2];
    if (length > 3) {
        packet.resize(length);
        if (!ReceiveExactly(packet.data() + 3, length - 3))
            return {};
    }
    return packet;
}

bool ObexPeer::ClosedByServer() {
    uint8_t byte;
    // Zero means an orderly end of the stream. A time-out or reset gives -1 and an unread byte
    // gives 1, so read the expected responses first.
    return recv(fd, &byte, 1, 0) == 0;
}

void ObexPeer::SendDone() {
    // The server sees the end of the stream, while its responses can still be received here.
    shutdown(fd, SHUT_WR);
}

void ObexPeer::Close() {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

Bytes ConnectPacket() {
    // The second and third bytes are the packet length, 0x001A or 26, and must follow any change
    // in the number of bytes.
    return {0x80, 0x00, 0x1A, 0x10, 0x00, 0x20, 0x00, 0x46, 0x00, 0x13, 0xF9, 0xEC, 0x7B,
            0xC4, 0x95, 0x3C, 0x11, 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
}

// The length field is independent of the real size, so a packet can claim more or less than it
// carries: Packet(0x80, 0x1234, 5) gives 80 12 34 00 00. Totals under 3 are raised to 3 to hold
// the header.
Bytes Packet(uint8_t opcode, uint16_t lengthField, size_t totalBytes, uint8_t filler) {
    Bytes packet(totalBytes < 3 ? 3 : totalBytes, filler);
    packet[0] = opcode;
    packet[1] = uint8_t(lengthField >> 8);
    packet[2] = uint8_t(lengthField);
    return packet;
}

uint8_t ResponseCode(const Bytes& response) {
    return response.empty() ? 0 : response[0];
}

std::string FileRead(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void ServiceTest::SetUp() {
    FakesReset();
    RegistryWrite(RegistryValues(1, 0, 0));
    connectivity = FvEventCreate(0, 0, u"system/events/bluetooth/ConnectivityChange");
    ASSERT_NE(connectivity, 0);
}

void ServiceTest::TearDown() {
    Control(CtlStop);
    EXPECT_EQ(FvServiceRecordCount(), 0u);
    EXPECT_LE(ServerThreadsMostAlive(), 1u);
    ConnectivityRemove();
}

bool ServiceTest::StartAndWait() {
    // A refused start fails at once, without the polling.
    return Control(CtlStart) == 1 && StatusWaitFor(1);
}

void ServiceTest::ConnectivityRemove() {
    if (connectivity)
        FvCloseHandle(connectivity);
    // Clearing the handle lets a test remove the event early and TearDown call this again.
    connectivity = 0;
}
