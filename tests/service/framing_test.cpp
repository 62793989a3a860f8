// The worker's framing over a real loopback connection: how much of each
// packet reaches the engine is read off the engine's answers, and a CONNECT
// sent last shows that nothing was left in, or taken from, the stream.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "service_harness.h"

namespace {

const Bytes notImplemented = {0xD1, 0x00, 0x03};
const Bytes badRequest = {0xC0, 0x00, 0x03};
const Bytes success = {0xA0, 0x00, 0x03};
const Bytes tooLarge = {0xCD, 0x00, 0x03};
const Bytes disconnect = {0x81, 0x00, 0x03};

// A packet of exactly lengthField bytes whose bytes after the header are
// DISCONNECT packets back to back: any of them read as a packet would be
// answered, and the answers would show it.
Bytes OversizedFullOfRequests(uint8_t opcode, uint16_t lengthField) {
    Bytes packet = {opcode, uint8_t(lengthField >> 8), uint8_t(lengthField)};
    while (packet.size() < lengthField)
        packet.push_back(disconnect[packet.size() % 3]);
    return packet;
}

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
    // Longer than the 16384 bytes announced: read to its end, refused, and
    // the packet after it is read from the right offset.
    Bytes overBy1 = OversizedFullOfRequests(0x10, 16385);
    overBy1.insert(overBy1.end(), {0x10, 0x00, 0x03});
    Bytes overMost = OversizedFullOfRequests(0x82, 0xFFFF);
    overMost.insert(overMost.end(), disconnect.begin(), disconnect.end());
    const FramingCase cases[] = {
        {"length 16384 is read whole", ConnectPadded(16384), {{}}},
        {"length 16385 is read whole and refused", overBy1, {tooLarge, notImplemented}},
        {"length 0xFFFF is read whole and refused", overMost, {tooLarge, success}},
        {"an oversized CONNECT is refused", OversizedFullOfRequests(0x80, 20000), {tooLarge}},
        {"length 3 reads nothing more", {0x81, 0x00, 0x03}, {success}},
        {"length 2", {0x81, 0x00, 0x02}, {badRequest}},
        {"length 1", {0x81, 0x00, 0x01}, {badRequest}},
        {"length 0", {0x81, 0x00, 0x00}, {badRequest}},
        {"length 0, unknown operation", {0x10, 0x00, 0x00}, {notImplemented}},
        {"length 3 CONNECT is too short", {0x80, 0x00, 0x03}, {badRequest}},
        // A peer may send before it has its answer: each packet is answered
        // in turn, whatever else came in the same receive.
        {"packets back to back in one piece", {0x81, 0x00, 0x03, 0x10, 0x00, 0x03, 0x81, 0x00, 0x03},
         {success, notImplemented, success}},
        {"length 0 then a packet in one piece", {0x81, 0x00, 0x00, 0x81, 0x00, 0x03}, {badRequest, success}},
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

// The bytes of an oversized upload never become commands: a delete packet
// placed where the old worker cut the packet deletes nothing.
TEST_F(Framing, OversizedPutCannotDeleteAFile) {
    const std::string victim = RootDir() + "/victim.txt";
    std::ofstream(victim) << "keep";
    peer.Send(ConnectPacket());
    ASSERT_TRUE(BytesEqual(connectAccepted, peer.Receive()));
    const Bytes remove = Request(0x82, {NameHeader("victim.txt")});
    const std::string filling(16384 - 3 - NameHeader("x.bin").size() - 3, 'b');
    Bytes put = Request(0x02, {NameHeader("x.bin"), BodyHeader(0x48, filling)});
    ASSERT_EQ(put.size(), 16384u);
    put.insert(put.end(), remove.begin(), remove.end());
    put[1] = uint8_t(put.size() >> 8);
    put[2] = uint8_t(put.size());
    peer.Send(put);
    EXPECT_TRUE(BytesEqual(tooLarge, peer.Receive()));
    ExpectResponses({});
    EXPECT_EQ(FileRead(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(RootDir() + "/x.bin"));
    std::filesystem::remove(victim);
}

// A refused packet ends the transfer it arrived in: the GET's next packet
// starts nothing, the PUT's last piece completes nothing.
TEST_F(Framing, OversizedPacketEndsTheTransfer) {
    const std::string source = RootDir() + "/long.bin";
    std::ofstream(source) << std::string(40000, 'g');
    peer.Send(ConnectPacket());
    ASSERT_TRUE(BytesEqual(connectAccepted, peer.Receive()));

    peer.Send(Request(0x83, {NameHeader("long.bin")}));
    ASSERT_EQ(ResponseCode(peer.Receive()), 0x90);
    peer.Send(OversizedFullOfRequests(0x83, 16400));
    EXPECT_TRUE(BytesEqual(tooLarge, peer.Receive()));
    peer.Send({0x83, 0x00, 0x03});
    EXPECT_GE(ResponseCode(peer.Receive()), 0xC0);

    peer.Send(Request(0x02, {NameHeader("put.bin"), BodyHeader(0x48, "hello")}));
    ASSERT_EQ(ResponseCode(peer.Receive()), 0x90);
    peer.Send(OversizedFullOfRequests(0x02, 30000));
    EXPECT_TRUE(BytesEqual(tooLarge, peer.Receive()));
    peer.Send(Request(0x82, {BodyHeader(0x49, "world")}));
    EXPECT_GE(ResponseCode(peer.Receive()), 0xC0);
    ExpectResponses({});
    EXPECT_FALSE(std::filesystem::exists(RootDir() + "/put.bin"));  // the open PUT was discarded
    std::filesystem::remove(source);
}

// A PUT broken off by the peer stores nothing.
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
