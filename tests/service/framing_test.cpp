// The worker's framing over a real loopback connection: how much of each
// packet reaches the engine is read off the engine's answers, and a CONNECT
// sent last shows that nothing was left in, or taken from, the stream.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service_harness.h"

namespace {

const Bytes notImplemented = {0xD1, 0x00, 0x03};
const Bytes badRequest = {0xC0, 0x00, 0x03};
const Bytes success = {0xA0, 0x00, 0x03};
const Bytes disconnect = {0x81, 0x00, 0x03};

// The accepted CONNECT with the client's 0x2000 as max packet.
const Bytes connectAccepted = {0xA0, 0x00, 0x1F, 0x10, 0x00, 0x20, 0x00, 0xCB, 0x00, 0x00, 0x00,
                               0x64, 0x4A, 0x00, 0x13, 0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11,
                               0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// A CONNECT of exactly total bytes: the Target, then an Application
// Parameters header (not kept) filling the rest.
Bytes ConnectPadded(size_t total) {
    Bytes packet = ConnectPacket();
    const size_t pad = total - packet.size();
    packet[1] = uint8_t(total >> 8);
    packet[2] = uint8_t(total);
    packet.push_back(0x4C);
    packet.push_back(uint8_t(pad >> 8));
    packet.push_back(uint8_t(pad));
    packet.resize(total, 0x00);
    return packet;
}

class Framing : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_TRUE(StartAndWait());
        ASSERT_TRUE(peer.Open());
    }

    // Reads one response per expected one, then the sentinel's.
    void ExpectResponses(const std::vector<Bytes>& expected) {
        for (const Bytes& response : expected)
            EXPECT_TRUE(BytesEqual(response, peer.Receive()));
        peer.Send(ConnectPacket());
        EXPECT_TRUE(BytesEqual(connectAccepted, peer.Receive()));
    }

    ObexPeer peer;
};

struct FramingCase {
    const char* name;
    Bytes sent;
    std::vector<Bytes> expected;  // the responses, in order
};

TEST_F(Framing, LengthFieldDecidesWhatIsHandedOn) {
    Bytes cutAfter16384 = Packet(0x10, 16385, 16384, 0xEE);
    cutAfter16384.insert(cutAfter16384.end(), {0x10, 0x00, 0x03});  // read as the next packet
    Bytes cutFromFFFF = Packet(0x10, 0xFFFF, 16384, 0xEE);
    cutFromFFFF.insert(cutFromFFFF.end(), {0x81, 0x00, 0x03});
    const FramingCase cases[] = {
        {"length 16384 is read whole", ConnectPadded(16384), {{}}},
        {"length 16385 is cut", cutAfter16384, {notImplemented, notImplemented}},
        {"length 0xFFFF is cut", cutFromFFFF, {notImplemented, success}},
        {"length 3 reads nothing more", {0x81, 0x00, 0x03}, {success}},
        {"length 2", {0x81, 0x00, 0x02}, {badRequest}},
        {"length 1", {0x81, 0x00, 0x01}, {badRequest}},
        {"length 0", {0x81, 0x00, 0x00}, {badRequest}},
        {"length 0, unknown operation", {0x10, 0x00, 0x00}, {notImplemented}},
        {"length 3 CONNECT is too short", {0x80, 0x00, 0x03}, {badRequest}},
    };
    for (const FramingCase& row : cases) {
        SCOPED_TRACE(row.name);
        peer.Send(row.sent);
        std::vector<Bytes> expected = row.expected;
        if (expected.size() == 1 && expected[0].empty()) {
            // The padded CONNECT: accepted with max packet 0x2000.
            expected[0] = connectAccepted;
        }
        ExpectResponses(expected);
    }
}

TEST_F(Framing, PiecesAreGatheredIntoOnePacket) {
    const Bytes packet = ConnectPacket();
    // One byte, then two: the header; then the body in pieces of 1, 5 and the rest.
    const size_t cuts[] = {1, 3, 4, 9, packet.size()};
    size_t from = 0;
    for (size_t to : cuts) {
        peer.Send(Bytes(packet.begin() + long(from), packet.begin() + long(to)));
        from = to;
        // Gives each piece the chance to arrive on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(BytesEqual(connectAccepted, peer.Receive()));
}

TEST_F(Framing, DisconnectDoesNotEndTheConnection) {
    peer.Send(ConnectPacket());
    EXPECT_TRUE(BytesEqual(connectAccepted, peer.Receive()));
    peer.Send(disconnect);
    EXPECT_TRUE(BytesEqual(success, peer.Receive()));
    peer.Send(disconnect);
    EXPECT_TRUE(BytesEqual(success, peer.Receive()));
    peer.Send({0x10, 0x00, 0x03});
    EXPECT_TRUE(BytesEqual(notImplemented, peer.Receive()));
    ExpectResponses({});
}

TEST_F(Framing, PeerClosingMidPacketGetsNoResponse) {
    const Bytes packet = ConnectPacket();
    const size_t stops[] = {1, 3, 10};
    for (size_t stop : stops) {
        SCOPED_TRACE(stop);
        ObexPeer partial;
        ASSERT_TRUE(partial.Open());
        partial.Send(Bytes(packet.begin(), packet.begin() + long(stop)));
        partial.SendDone();
        EXPECT_TRUE(partial.ClosedByServer());
    }
    ExpectResponses({});  // the first connection is still served
}

// A PUT broken off by the peer leaves the file as far as it was written.
TEST_F(Framing, PeerClosingDuringPutStoresNothing) {
    peer.Send(ConnectPacket());
    ASSERT_TRUE(BytesEqual(connectAccepted, peer.Receive()));
    const Bytes put = {0x02, 0x00, 0x1B,                                             // PUT, not final
                       0xCB, 0x00, 0x00, 0x00, 0x64,                                 // Connection Id 100
                       0x01, 0x00, 0x0B, 0x00, 'a', 0x00, '.', 0x00, 't', 0x00, 0x00,  // Name "a.t"
                       0x48, 0x00, 0x08, 'h', 'e', 'l', 'l', 'o'};                   // Body "hello"
    peer.Send(put);
    EXPECT_EQ(ResponseCode(peer.Receive()), 0x90);  // Continue
    peer.SendDone();
    EXPECT_TRUE(peer.ClosedByServer());
    // Cut before its End of Body, the PUT leaves neither the file nor its temporary.
    EXPECT_FALSE(std::filesystem::exists(RootDir() + "/a.t"));
    for (const auto& entry : std::filesystem::directory_iterator(RootDir()))
        EXPECT_NE(entry.path().filename().string().rfind(".fvo-partial-", 0), 0u) << entry.path();
}

}  // namespace
