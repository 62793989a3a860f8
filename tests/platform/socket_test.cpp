// Sockets of the Bluetooth family on the TCP transport, over loopback, and
// the RFCOMM transport where the kernel has it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "fvplatform.h"

namespace {

// Drives the Fv socket calls over loopback, with plain POSIX sockets as the clients, and checks
// data, return values and last-error codes. The transport and the listen address come from
// environment variables, which must be set before a socket is opened. A listener is opened, bound,
// asked for its name, given an event if one is wanted, and then set to listen, after which clients
// can connect and be accepted. The RFCOMM tests at the end skip themselves where the kernel or the
// adapter does not suit them.
FvBthAddress AnyAddress() {
    FvBthAddress address{};
    address.addressFamily = FvAfBluetooth;
    return address;
}

class TcpSocket : public testing::Test {
protected:
    // Runs before each test of the fixture, so a test may change either variable without affecting
    // the next one here.
    void SetUp() override {
        setenv("FVO_TRANSPORT", "tcp", 1);
        // Port 0 lets the system choose a free port, which ListenerOpen then reads back from the
        // socket's name.
        setenv("FVO_LISTEN", "127.0.0.1:0", 1);
    }

    // A listening socket made the way the listener makes it: bind, name,
    // event selection, then listen.
    FvSocket ListenerOpen(FvHandle event, uint16_t* port) {
        FvSocket listener = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
        // The fatal ASSERT macros return without a value, so a helper that returns a socket has to
        // use the EXPECT ones.
        EXPECT_NE(listener, FvInvalidSocket);
        FvBthAddress address = AnyAddress();
        EXPECT_EQ(FvSocketBind(listener, &address, sizeof(address)), 0);
        // The length goes in as the room available and comes back as the size written, 40 bytes
        // for a full address.
        int length = sizeof(address);
        EXPECT_EQ(FvSocketGetName(listener, &address, &length), 0);
        EXPECT_EQ(length, 40);
        EXPECT_EQ(address.addressFamily, FvAfBluetooth);
        EXPECT_NE(address.port, 0u);
        *port = static_cast<uint16_t>(address.port);
        // Selecting before the listen means that no client can connect while the event is still
        // unattached. With event 0 the socket stays blocking, and an accept waits for a client.
        if (event != 0) {
            EXPECT_EQ(FvSocketEventSelect(listener, event, FvFdAccept), 0);
        }
        EXPECT_EQ(FvSocketListen(listener, 1), 0);
        return listener;
    }

    // A plain client connected to the port; its own port comes back.
    static int ClientConnect(uint16_t port, uint16_t* localPort = nullptr) {
        // The kernel completes a loopback connect as soon as the port is listening, before any
        // accept. That is why one thread can connect here first and accept afterwards.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // The connect has given the client a local port. The address variable is reused for it,
        // since the server's address is no longer needed.
        if (localPort != nullptr) {
            socklen_t length = sizeof(address);
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            *localPort = ntohs(address.sin_port);
        }
        return fd;
    }
};

TEST_F(TcpSocket, NameGivesThePortThatAcceptsConnections) {
    uint16_t port = 0;
    FvSocket listener = ListenerOpen(0, &port);
    uint16_t clientPort = 0;
    int client = ClientConnect(port, &clientPort);

    FvBthAddress peer{};
    int length = sizeof(peer);
    FvSocket accepted = FvSocketAccept(listener, &peer, &length);
    ASSERT_NE(accepted, FvInvalidSocket);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(peer.addressFamily, FvAfBluetooth);
    // Over TCP the peer is still reported as a Bluetooth address, with the client's TCP port in
    // the port field.
    EXPECT_EQ(peer.port, clientPort);
    close(client);
    FvSocketClose(accepted);
    FvSocketClose(listener);
}

// One signal covers the pending connections until an accept arms the event again. Here the first
// connect signals, the second does not, and the first accept signals again because the second
// client is still waiting.
TEST_F(TcpSocket, EventSignalsOncePerAccept) {
    FvHandle event = FvEventCreate(0, 0, nullptr);
    uint16_t port = 0;
    FvSocket listener = ListenerOpen(event, &port);
    // A wait of 0 only polls: listening alone must not signal the event.
    EXPECT_EQ(FvWaitForSingle(event, 0), FvWaitTimeout);

    int first = ClientConnect(port);
    // This wait also uses the signal up; otherwise the 100 ms wait below would succeed at once
    // instead of timing out.
    EXPECT_EQ(FvWaitForSingle(event, FvInfinite), 0u);
    int second = ClientConnect(port);
    // Two connections pending, but no signal until the next accept.
    EXPECT_EQ(FvWaitForSingle(event, 100), FvWaitTimeout);

    FvSocket one = FvSocketAccept(listener, nullptr, nullptr);
    ASSERT_NE(one, FvInvalidSocket);
    EXPECT_EQ(FvWaitForSingle(event, FvInfinite), 0u);  // the second is still pending
    FvSocket two = FvSocketAccept(listener, nullptr, nullptr);
    ASSERT_NE(two, FvInvalidSocket);

    // Nothing pending: the selected socket does not block in accept.
    FvSetLastError(0);
    EXPECT_EQ(FvSocketAccept(listener, nullptr, nullptr), FvInvalidSocket);
    EXPECT_EQ(FvGetLastError(), FvWsaEWouldBlock);

    close(first);
    close(second);
    FvSocketClose(one);
    FvSocketClose(two);
    FvSocketClose(listener);
    FvCloseHandle(event);
}

// A socket accepted from a selected listener could carry the selection on and fail with "would
// block". Passing 0 for both the event and the events cancels it, and the receive must then wait
// for data.
TEST_F(TcpSocket, CancelledSelectionLeavesAcceptedSocketBlocking) {
    FvHandle event = FvEventCreate(0, 0, nullptr);
    uint16_t port = 0;
    FvSocket listener = ListenerOpen(event, &port);
    int client = ClientConnect(port);
    // The selected listener does not block in accept, so the test waits for the signal first.
    ASSERT_EQ(FvWaitForSingle(event, FvInfinite), 0u);
    FvSocket accepted = FvSocketAccept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, FvInvalidSocket);
    EXPECT_EQ(FvSocketEventSelect(accepted, 0, 0), 0);

    // The peer writes only after a blocking receive has had every chance
    // to fail with "would block": a thread sends once it is told.
    struct Peer {
        // Lives on this test's stack and is read by the writer thread, so the test has to wait for
        // that thread before it returns.
        int fd;
    } peer{client};
    FvHandle writer = FvThreadCreate(
        [](void* argument) -> uint32_t {
            int fd = static_cast<Peer*>(argument)->fd;
            // Gives the main thread 50 ms to enter its receive. If it gets there later, the data
            // is already waiting and the test still passes.
            usleep(50000);
            return send(fd, "\x80\x00\x07", 3, 0) == 3 ? 0 : 1;
        },
        &peer);
    char packet[8];
    // The receive returns the 3 bytes that have come and does not wait to fill all 8.
    EXPECT_EQ(FvSocketRecv(accepted, packet, sizeof(packet), 0), 3);
    // The second byte is zero, so the data is compared by length; a string comparison would stop
    // there.
    EXPECT_EQ(std::memcmp(packet, "\x80\x00\x07", 3), 0);
    FvWaitForSingle(writer, FvInfinite);
    FvCloseHandle(writer);

    EXPECT_EQ(FvSocketSend(accepted, "\xA0\x00\x03", 3, 0), 3);
    EXPECT_EQ(recv(client, packet, sizeof(packet), 0), 3);
    close(client);
    EXPECT_EQ(FvSocketRecv(accepted, packet, sizeof(packet), 0), 0);  // the peer closed
    FvSocketClose(accepted);
    FvSocketClose(listener);
    FvCloseHandle(event);
}

// A close wakes a receive blocked in another thread, and counts at once for
// every thread: this one used the socket a moment ago, and the reader still
// holds it, yet the next call finds no socket.
TEST_F(TcpSocket, CloseWakesABlockedReceive) {
    uint16_t port = 0;
    FvSocket listener = ListenerOpen(0, &port);
    // The order in which the close and the reader's receive meet varies from run to run, so one
    // round would prove little. A single listener serves all 50 rounds.
    for (int round = 0; round < 50; round++) {
        int client = ClientConnect(port);
        FvSocket accepted = FvSocketAccept(listener, nullptr, nullptr);
        ASSERT_NE(accepted, FvInvalidSocket);
        FvHandle reader = FvThreadCreate(
            [](void* argument) -> uint32_t {
                char byte;
                // The client never sends, so the receive can end only with the close or an error.
                // Exit code 1 would mean that a byte was received. The argument points to the
                // round's own variable, which stays in scope because the round waits for this
                // thread.
                int got = FvSocketRecv(*static_cast<FvSocket*>(argument), &byte, 1, 0);
                return got <= 0 ? 0 : 1;
            },
            &accepted);
        char byte = 0;
        // A send that works just before the close shows that the failure after it comes from the
        // close.
        EXPECT_EQ(FvSocketSend(accepted, &byte, 1, 0), 1);
        // If the reader starts late all the same, it finds the socket closed and gets an error,
        // which gives the same exit code 0.
        usleep(1000);  // the reader is in its receive
        EXPECT_EQ(FvSocketClose(accepted), 0);
        FvSetLastError(0);
        EXPECT_EQ(FvSocketSend(accepted, &byte, 1, 0), FvSocketError) << "round " << round;
        EXPECT_EQ(FvGetLastError(), FvWsaENotSocket) << "round " << round;
        EXPECT_EQ(FvWaitForSingle(reader, FvInfinite), 0u);
        // Starts at 1 so that a query that writes nothing is not taken for success.
        uint32_t exitCode = 1;
        FvThreadGetExitCode(reader, &exitCode);
        EXPECT_EQ(exitCode, 0u) << "round " << round;
        FvCloseHandle(reader);
        close(client);
    }
    FvSocketClose(listener);
}

// A receive waits at most the time-out set, then fails as timed out; data
// that comes in time is received; a time-out of 0 waits without limit.
TEST_F(TcpSocket, ReceiveTimeOutEndsAWaitAsTimedOut) {
    uint16_t port = 0;
    FvSocket listener = ListenerOpen(0, &port);
    int client = ClientConnect(port);
    FvSocket accepted = FvSocketAccept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, FvInvalidSocket);
    // In milliseconds; the 4 passed with it is the size of the value in bytes.
    uint32_t limit = 200;
    ASSERT_EQ(FvSocketSetOption(accepted, FvSolSocket, FvSoRcvTimeo, &limit, 4), 0);
    char byte;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(FvSocketRecv(accepted, &byte, 1, 0), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvWsaETimedOut);
    const auto waited = std::chrono::steady_clock::now() - asked;
    // The lower bound is 10 ms under the limit to allow for coarse timers. The upper one is wide,
    // so that a busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(5));

    // A receive that timed out leaves the connection usable: the same socket takes the next byte.
    ASSERT_EQ(send(client, "x", 1, 0), 1);
    EXPECT_EQ(FvSocketRecv(accepted, &byte, 1, 0), 1);

    limit = 0;
    ASSERT_EQ(FvSocketSetOption(accepted, FvSolSocket, FvSoRcvTimeo, &limit, 4), 0);
    std::thread writer([client] {
        usleep(300000);  // longer than the time-out before
        send(client, "y", 1, 0);
    });
    // The byte comes after 300 ms, so a limit of 200 ms still in force would make this receive
    // fail.
    EXPECT_EQ(FvSocketRecv(accepted, &byte, 1, 0), 1);
    // The thread sends on the client's descriptor, so it must have finished before that is closed.
    writer.join();
    close(client);
    FvSocketClose(accepted);
    FvSocketClose(listener);
}


TEST_F(TcpSocket, PortInUseFailsTheBind) {
    uint16_t port = 0;
    FvSocket listener = ListenerOpen(0, &port);
    // Names the port that the first listener holds. The address given to the bind has port 0, so
    // the clash can come only from this setting, and it has to be in place before the second
    // socket is opened.
    setenv("FVO_LISTEN", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    FvSocket second = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    FvBthAddress address = AnyAddress();
    // The open itself succeeds; a port in use shows only here.
    EXPECT_EQ(FvSocketBind(second, &address, sizeof(address)), FvSocketError);
    EXPECT_EQ(FvGetLastError(), FvWsaEAddressInUse);
    FvSocketClose(second);
    FvSocketClose(listener);
}

TEST_F(TcpSocket, SecurityOptionsAreAcceptedWithoutEffect) {
    FvSocket socket = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    uint32_t on = 1;
    // A caller can set both options without knowing which transport is in use. The TCP one reports
    // success, provided that the value is given as 4 bytes.
    EXPECT_EQ(FvSocketSetOption(socket, FvSolRfcomm, FvSoBthAuthenticate, &on, 4), 0);
    EXPECT_EQ(FvSocketSetOption(socket, FvSolRfcomm, FvSoBthEncrypt, &on, 4), 0);
    FvSocketClose(socket);
}

TEST_F(TcpSocket, MisuseIsRefused) {
    // The table's lambdas must capture nothing to convert to plain function pointers, so what they
    // use is static.
    static FvSocket open;
    static FvSocket closed;
    open = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    closed = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    // Closed after both sockets were opened, so the open one cannot have been given the value that
    // is released here.
    FvSocketClose(closed);
    static FvBthAddress address = AnyAddress();
    static FvBthAddress inet = AnyAddress();
    inet.addressFamily = 2;
    static uint32_t on = 1;
    // One byte less than the 40 an address takes.
    static int shortLength = 39;
    static char byte = 0;
    struct Case {
        const char* what;
        int (*call)();
        uint32_t error;
    } cases[] = {
        {"bind, short address", [] { return FvSocketBind(open, &address, 39); }, FvWsaEFault},
        {"bind, other family", [] { return FvSocketBind(open, &inet, sizeof(inet)); }, FvWsaEAddressFamilyNotSupported},
        {"name, short room", [] { return FvSocketGetName(open, &address, &shortLength); }, FvWsaEFault},
        {"option, other level", [] { return FvSocketSetOption(open, 1, FvSoBthAuthenticate, &on, 4); }, FvWsaENoProtocolOption},
        {"option, unknown", [] { return FvSocketSetOption(open, FvSolRfcomm, 3, &on, 4); }, FvWsaENoProtocolOption},
        {"option, short value", [] { return FvSocketSetOption(open, FvSolRfcomm, FvSoBthEncrypt, &on, 2); }, FvWsaEFault},
        {"listen, not bound", [] { return FvSocketListen(open, 1); }, FvWsaEInvalid},
        {"select, other events", [] { return FvSocketEventSelect(open, 0, 1); }, FvWsaEInvalid},
        {"select, no event", [] { return FvSocketEventSelect(open, 0, FvFdAccept); }, FvErrorInvalidHandle},
        {"receive, negative length", [] { return FvSocketRecv(open, &byte, -1, 0); }, FvWsaEFault},
        {"receive, closed", [] { return FvSocketRecv(closed, &byte, 1, 0); }, FvWsaENotSocket},
        {"send, closed", [] { return FvSocketSend(closed, &byte, 1, 0); }, FvWsaENotSocket},
        {"listen, closed", [] { return FvSocketListen(closed, 1); }, FvWsaENotSocket},
        {"close, closed", [] { return FvSocketClose(closed); }, FvWsaENotSocket},
        {"close, never a socket", [] { return FvSocketClose(FvInvalidSocket); }, FvWsaENotSocket},
    };
    // The bind cases are refused, so the open socket is still unbound when the listen case runs.
    // The "select, no event" case asks for accept events without an event, unlike the cancelling
    // call, which passes 0 for both and succeeds.
    for (const Case& c : cases) {
        FvSetLastError(0);
        EXPECT_EQ(c.call(), FvSocketError) << c.what;
        EXPECT_EQ(FvGetLastError(), c.error) << c.what;
    }
    // Checked apart from the table because accept reports failure as FvInvalidSocket, not as
    // FvSocketError.
    EXPECT_EQ(FvSocketAccept(closed, nullptr, nullptr), FvInvalidSocket);
    FvSocketClose(open);
}

TEST_F(TcpSocket, OpenRefusesOtherKindsAndBadSettings) {
    struct Case {
        const char* what;
        // The rows with 32, 1 and 3 have acceptable arguments and fail on the settings alone; the
        // other rows have good settings and one wrong argument. Port 65536 is one above the
        // highest possible, and a host name is refused because the address must be numeric.
        int family, type, protocol;
        const char* transport;
        const char* listen;
        uint32_t error;
    } cases[] = {
        {"internet family", 2, 1, 3, "tcp", "127.0.0.1:0", FvWsaEAddressFamilyNotSupported},
        {"datagram", 32, 2, 3, "tcp", "127.0.0.1:0", FvWsaESocketTypeNotSupported},
        {"L2CAP", 32, 1, 0x0100, "tcp", "127.0.0.1:0", FvWsaEProtocolNotSupported},
        {"unknown transport", 32, 1, 3, "serial", "127.0.0.1:0", FvWsaEInvalid},
        {"no port", 32, 1, 3, "tcp", "127.0.0.1", FvWsaEInvalid},
        {"port too large", 32, 1, 3, "tcp", "127.0.0.1:65536", FvWsaEInvalid},
        {"host name", 32, 1, 3, "tcp", "localhost:650", FvWsaEInvalid},
    };
    for (const Case& c : cases) {
        // Set before the open, which is the call that reads and checks both settings.
        setenv("FVO_TRANSPORT", c.transport, 1);
        setenv("FVO_LISTEN", c.listen, 1);
        FvSetLastError(0);
        EXPECT_EQ(FvSocketOpen(c.family, c.type, c.protocol), FvInvalidSocket) << c.what;
        EXPECT_EQ(FvGetLastError(), c.error) << c.what;
    }
}

TEST_F(TcpSocket, Ipv6ListenAddressWorks) {
    // The brackets keep the colons of the address apart from the one before the port.
    setenv("FVO_LISTEN", "[::1]:0", 1);
    FvSocket socket = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    ASSERT_NE(socket, FvInvalidSocket);
    FvBthAddress address = AnyAddress();
    // The open succeeds even without IPv6 loopback, so its absence shows in the bind. The skip
    // leaves the test at once, and the socket has to be closed before it.
    if (FvSocketBind(socket, &address, sizeof(address)) != 0) {
        FvSocketClose(socket);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    int length = sizeof(address);
    EXPECT_EQ(FvSocketGetName(socket, &address, &length), 0);
    EXPECT_NE(address.port, 0u);
    FvSocketClose(socket);
}

TEST(NetStartup, VersionTwoIsServedAndCleanupsMatchStartups) {
    EXPECT_NE(FvNetStartup(0x0101), 0);
    EXPECT_EQ(FvNetStartup(0x0202), 0);
    // One cleanup for two startups: the refused one does not count.
    EXPECT_EQ(FvNetCleanup(), 0);
}

TEST(RfcommSocket, AutoFallsBackToTcpWithoutRfcomm) {
    // Asks the kernel directly, with Linux's own number for the Bluetooth family, 31, whereas the
    // Fv calls use 32.
    int probe = socket(31, SOCK_STREAM, 3);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "this kernel has RFCOMM";
    }
    // This test is outside the TcpSocket fixture, so it sets both variables itself.
    setenv("FVO_TRANSPORT", "auto", 1);
    setenv("FVO_LISTEN", "127.0.0.1:0", 1);
    FvSocket socket = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    ASSERT_NE(socket, FvInvalidSocket);
    FvBthAddress address = AnyAddress();
    EXPECT_EQ(FvSocketBind(socket, &address, sizeof(address)), 0);
    FvSocketClose(socket);

    setenv("FVO_TRANSPORT", "rfcomm", 1);
    // Asking for RFCOMM by name allows no fallback: on the same kernel the open now fails.
    EXPECT_EQ(FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm), FvInvalidSocket);
    EXPECT_EQ(FvGetLastError(), FvWsaEAddressFamilyNotSupported);
}

TEST(RfcommSocket, NameCarriesTheAssignedChannel) {
    setenv("FVO_TRANSPORT", "rfcomm", 1);
    FvSocket socket = FvSocketOpen(FvAfBluetooth, FvSockStream, FvBthProtoRfcomm);
    // Only a missing address family is a reason to skip; any other failure to open goes on to the
    // assertion below and fails the test.
    if (socket == FvInvalidSocket && FvGetLastError() == FvWsaEAddressFamilyNotSupported) {
        GTEST_SKIP() << "no RFCOMM in this kernel";
    }
    ASSERT_NE(socket, FvInvalidSocket);
    FvBthAddress address = AnyAddress();
    // The kernel can support RFCOMM on a machine without an adapter, which shows at the bind.
    if (FvSocketBind(socket, &address, sizeof(address)) != 0) {
        FvSocketClose(socket);
        GTEST_SKIP() << "no Bluetooth adapter to bind to";
    }
    int length = sizeof(address);
    EXPECT_EQ(FvSocketGetName(socket, &address, &length), 0);
    // The bind asked for port 0, so this channel was assigned. RFCOMM server channels run from 1
    // to 30.
    EXPECT_GE(address.port, 1u);
    EXPECT_LE(address.port, 30u);
    EXPECT_EQ(FvSocketListen(socket, 1), 0);  // listening already: still fine
    FvSocketClose(socket);
}

}  // namespace
