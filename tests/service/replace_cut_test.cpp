// A replacing PUT whose link the peer drops at any byte: the target keeps
// its old bytes and its folder holds nothing else, whatever part of the
// exchange had arrived; only the whole exchange replaces the file.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "service_harness.h"

namespace {

std::string Pattern(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 13 + i / 256);
    return bytes;
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class ReplaceCut : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_TRUE(StartAndWait());
        folder = RootDir() + "/cut";
        std::filesystem::create_directory(folder);
        std::ofstream(folder + "/doc.txt", std::ios::binary) << oldBytes;
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        ServiceTest::TearDown();
    }

    // Sends the first count bytes of the stream, ends the sending half and
    // reads what comes until the server closes the link, which it does only
    // once the session has been destroyed.
    void SendCut(const Bytes& stream, size_t count) {
        ObexPeer peer;
        ASSERT_TRUE(peer.Open());
        peer.Send(Bytes(stream.begin(), stream.begin() + long(count)));
        peer.SendDone();
        for (int responses = 0; responses < 8 && !peer.Receive().empty(); ++responses) {
        }
        ASSERT_TRUE(peer.ClosedByServer());
    }

    const std::string oldBytes = Pattern(50000, 'o');
    const std::string newBytes = Pattern(18000, 'n');
    std::string folder;
};

TEST_F(ReplaceCut, LinkDroppedAtAnyByteLeavesTheOldFile) {
    // CONNECT, SETPATH into cut/, then the PUT in three packets that fit the
    // 0x2000 bytes granted: Body pieces of 7000 and 7000, End of Body 4000.
    Bytes stream = ConnectPacket();
    const Bytes enter = Request(0x85, {{0x02, 0x00}, ConnectionIdHeader, NameHeader("cut")});  // flags: do not create
    stream.insert(stream.end(), enter.begin(), enter.end());
    std::vector<size_t> cuts;
    for (const Bytes& packet : PutPackets("doc.txt", newBytes, 7000)) {
        cuts.push_back(stream.size());  // each packet before this one whole
        stream.insert(stream.end(), packet.begin(), packet.end());
    }

    // Every byte of CONNECT, SETPATH and the first PUT packet's headers and
    // first body bytes, then a spread, and the last byte before the end.
    const size_t dense = ConnectPacket().size() + enter.size() + 300;
    for (size_t cut = 0; cut < dense; ++cut)
        cuts.push_back(cut);
    for (size_t cut = dense; cut < stream.size(); cut += 97)
        cuts.push_back(cut);
    cuts.push_back(stream.size() - 1);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut) + " of " + std::to_string(stream.size()));
        SendCut(stream, cut);
        ASSERT_TRUE(FileRead(folder + "/doc.txt") == oldBytes) << "the target changed";
        ASSERT_EQ(Entries(folder), std::set<std::string>{"doc.txt"});
    }

    // The whole exchange replaces it.
    SendCut(stream, stream.size());
    EXPECT_TRUE(FileRead(folder + "/doc.txt") == newBytes) << "the whole PUT did not store the new bytes";
    EXPECT_EQ(Entries(folder), std::set<std::string>{"doc.txt"});
}

}  // namespace
