// A raw packet client for what stock clients never send: packets in pieces,
// oversized or stalled packets, peers that vanish mid-packet, many sessions
// at once and more than the host serves, and the service record's life as
// the administrator sees it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "raw_peer.h"

namespace {

class RawClient : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!host.Start(&why))
            GTEST_SKIP() << why;
    }
    HostFixture host;
};

// A host started by each test with options of its own.
class RawClientTuned : public testing::Test {
protected:
    bool Start(const std::vector<std::string>& options,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        host.options = options;
        host.environment = environment;
        return host.Start(&why);
    }
    HostFixture host;
    std::string why;
};

using Clock = std::chrono::steady_clock;

TEST_F(RawClient, PacketsInPiecesAreGatheredAndAnswered) {
    Peer peer(host.port);
    ASSERT_TRUE(peer.connected);
    // The header in two pieces, then the rest a byte at a time.
    peer.Send(Bytes(kConnect.begin(), kConnect.begin() + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.Send(Bytes(kConnect.begin() + 1, kConnect.begin() + 3));
    for (size_t i = 3; i < kConnect.size(); ++i)
        peer.Send(Bytes{kConnect[i]});
    EXPECT_EQ(peer.Receive(), kConnected);
    // DISCONNECT does not end the link: the next request is still answered.
    peer.Send(kDisconnect);
    EXPECT_EQ(peer.Receive(), kSuccess);
    peer.Send(kConnect);
    EXPECT_EQ(peer.Receive(), kConnected);
}

TEST_F(RawClient, PeerThatVanishesMidPacketCostsNothing) {
    for (int i = 0; i < 20; ++i) {
        Peer peer(host.port);
        ASSERT_TRUE(peer.connected);
        peer.Send(Bytes(kConnect.begin(), kConnect.begin() + 3 + i % 10));
    }
    Peer after(host.port);
    after.Send(kConnect);
    EXPECT_EQ(after.Receive(), kConnected);
}

TEST_F(RawClientTuned, HundredSessionsAtOnce) {
    if (!Start({"--max-connections", "100"}))
        GTEST_SKIP() << why;
    WriteFile(host.root + "/shared.txt", std::string(3000, 'z'));
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 100; ++i) {
        peers.push_back(std::make_unique<Peer>(host.port));
        ASSERT_TRUE(peers.back()->connected) << i;
        peers.back()->Send(kConnect);
    }
    for (auto& peer : peers)
        ASSERT_EQ(peer->Receive(), kConnected);

    // Every session fetches the same file in pieces, interleaved.
    Bytes first = {0x83, 0x00, 0x00, 0xCB, 0x00, 0x00, 0x00, 0x64, 0x01, 0x00, 0x00};
    for (char c : std::string("shared.txt")) {
        first.push_back(0);
        first.push_back(uint8_t(c));
    }
    first[10] = uint8_t(first.size() - 8);
    first[2] = uint8_t(first.size());
    std::vector<size_t> received(peers.size(), 0);
    for (auto& peer : peers)
        peer->Send(first);
    for (auto& peer : peers) {
        Bytes opened = peer->Receive();
        ASSERT_EQ(opened, (Bytes{0x90, 0x00, 0x08, 0xC3, 0x00, 0x00, 0x0B, 0xB8}));
    }
    const Bytes next = {0x83, 0x00, 0x03};
    bool done = false;
    while (!done) {
        done = true;
        for (size_t i = 0; i < peers.size(); ++i) {
            peers[i]->Send(next);
            Bytes answer = peers[i]->Receive();
            ASSERT_GE(answer.size(), 3u);
            if (answer[0] == 0x90) {
                received[i] += answer.size() - 6;
                done = false;
            } else {
                ASSERT_EQ(answer, (Bytes{0xA0, 0x00, 0x06, 0x49, 0x00, 0x03}));
            }
        }
    }
    for (size_t count : received)
        EXPECT_EQ(count, 3000u);
}

TEST_F(RawClient, OversizedPacketIsRefusedAndTheStreamGoesOn) {
    Peer peer(host.port);
    peer.Send(kConnect);
    ASSERT_EQ(peer.Receive(), kConnected);
    // An unknown operation that claims 0xFFFF bytes, all of them DISCONNECT
    // packets: read to its end and refused as one packet; the packet after
    // it is the next request.
    Bytes big = {0x10, 0xFF, 0xFF};
    while (big.size() < 0xFFFF)
        big.push_back(kDisconnect[big.size() % 3]);
    big.insert(big.end(), kDisconnect.begin(), kDisconnect.end());
    peer.Send(big);
    EXPECT_EQ(peer.Receive(), (Bytes{0xCD, 0x00, 0x03}));
    EXPECT_EQ(peer.Receive(), kSuccess);
    peer.Send(kConnect);
    EXPECT_EQ(peer.Receive(), kConnected);
}

// The cap of --max-connections: beyond it a connection is closed at once,
// and the host's standard error says so once.
TEST_F(RawClientTuned, ConnectionsBeyondTheCapAreClosed) {
    if (!Start({"--max-connections", "2"}))
        GTEST_SKIP() << why;
    Peer first(host.port);
    Peer second(host.port);
    for (Peer* peer : {&first, &second}) {
        peer->Send(kConnect);
        ASSERT_EQ(peer->Receive(), kConnected);
    }
    for (int i = 0; i < 2; ++i) {
        Peer refused(host.port);
        ASSERT_TRUE(refused.connected);
        EXPECT_TRUE(refused.SeesClose());
    }
    first.Close();
    // Served again once a connection has ended; its worker leaves soon after.
    bool servedAgain = false;
    for (int i = 0; i < 100 && !servedAgain; ++i) {
        Peer next(host.port);
        next.Send(kConnect);
        servedAgain = next.Receive() == kConnected;
        if (!servedAgain)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(servedAgain);
    const std::string errors = ReadFile(host.errors);
    const size_t said = errors.find("refused a connection: 2 connections");
    EXPECT_NE(said, std::string::npos) << errors;
    EXPECT_EQ(errors.find("refused a connection", said + 1), std::string::npos) << errors;
}

TEST_F(RawClientTuned, MaxConnectionsMustBeAPositiveNumber) {
    if (!Start({}))
        GTEST_SKIP() << why;
    for (const char* bad : {"0", "-1", "ten", ""}) {
        CommandResult result = RunCommand(host.install + "/bin/fvhost --max-connections '" + bad + "'");
        EXPECT_EQ(result.status, 2) << bad << ": " << result.output;
        EXPECT_NE(result.output.find("--max-connections N"), std::string::npos) << result.output;
    }
}

// Once a packet has begun, its rest must come within the packet time-out
// (shortened to 1 s here); a link idle between packets stays open.
TEST_F(RawClientTuned, StartedPacketMustEndInTimeIdleLinkStays) {
    if (!Start({}, {{"FVO_PACKET_TIMEOUT_MS", "1000"}}))
        GTEST_SKIP() << why;
    Peer idle(host.port);
    idle.Send(kConnect);
    ASSERT_EQ(idle.Receive(), kConnected);

    struct Stall {
        const char* name;
        size_t sent;        // bytes of a 26-byte CONNECT sent before the stall
        bool drip;          // then one more byte every 300 ms
    } stalls[] = {{"one header byte", 1, false}, {"the header", 3, false}, {"part of the body", 10, false},
                  {"a byte at a time", 3, true}};
    for (const Stall& stall : stalls) {
        SCOPED_TRACE(stall.name);
        Peer peer(host.port);
        const Clock::time_point began = Clock::now();
        peer.Send(Bytes(kConnect.begin(), kConnect.begin() + long(stall.sent)));
        size_t sent = stall.sent;
        bool closed = false;
        while (!closed && Clock::now() - began < std::chrono::seconds(5)) {
            closed = peer.SeesClose(stall.drip ? 300 : 5000);
            if (!closed && stall.drip && sent < kConnect.size() - 1)
                send(peer.Descriptor(), &kConnect[sent++], 1, MSG_NOSIGNAL);
        }
        const auto took = Clock::now() - began;
        EXPECT_TRUE(closed);
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, std::chrono::milliseconds(2500));
    }

    // Idle for three time-outs between packets, and still served.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    idle.Send(kDisconnect);
    EXPECT_EQ(idle.Receive(), kSuccess);
}

TEST_F(RawClient, RecordCarriesTheChannelAndGoesAtStop) {
    CommandResult records = host.Fvctl("records");
    ASSERT_EQ(records.status, 0) << records.output;
    for (char& c : records.output)
        c = char(tolower(c));
    char channel[3];
    snprintf(channel, sizeof channel, "%02x", host.port & 0xFF);
    // Bytes 25 and 26 of the record: the unsigned 8-bit marker and the channel.
    std::string expected = "354b0900013503191106090004351135031901003505190003" "08" + std::string(channel);
    EXPECT_NE(records.output.find(expected), std::string::npos) << records.output;

    ASSERT_EQ(host.Fvctl("stop").status, 0);
    EXPECT_EQ(host.Fvctl("status").output.find("stopped"), 0u);
    EXPECT_EQ(host.Fvctl("records").output.find("354b"), std::string::npos);
    Peer refused(host.port);
    EXPECT_FALSE(refused.connected);
}

}  // namespace
