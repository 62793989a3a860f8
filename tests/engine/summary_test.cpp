// The summary that the session keeps of each request for the transport's
// log and status: the operation, its object's name, the bytes moved and the
// response code, across whole transfers on a real served root, and the name
// of a transfer kept past its end until the next request.
#include <string>

#include "served_root.h"

namespace {

class SummaryTest : public RealRootTest {
protected:
    std::u16string Name() const {
        return session->summary.name ? std::u16string(session->summary.name) : std::u16string(u"(none)");
    }
};

Packet Connected(uint8_t opcode) {
    Packet packet(opcode);
    packet.FourByte(0xCB, 100);
    return packet;
}

TEST_F(SummaryTest, EachOperationIsToldWithItsObjectBytesAndCode) {
    WriteFile(Root() / "a.bin", Pattern(40000));
    std::filesystem::create_directory(Root() / "Docs");
    Connect(16384);
    EXPECT_EQ(session->summary.activity, ActivityConnect);
    EXPECT_EQ(session->summary.code, ObexSuccess);

    // A GET: its name while it runs, with the bytes so far and the size,
    // and at the end, when the session itself has let the name go.
    Send(Connected(0x83).Text(0x01, u"a.bin"));
    EXPECT_EQ(session->summary.activity, ActivityGet);
    EXPECT_EQ(session->summary.code, ObexContinue);
    EXPECT_EQ(Name(), u"a.bin");
    Send(Packet(0x83));
    EXPECT_EQ(session->summary.bytes, 16384u - 6);
    EXPECT_EQ(session->summary.size, 40000u);
    EXPECT_FALSE(session->summary.transferEnded);
    Receive(40000 - (16384 - 6));
    EXPECT_EQ(session->summary.activity, ActivityGet);
    EXPECT_EQ(session->summary.code, ObexSuccess);
    EXPECT_TRUE(session->summary.transferEnded);
    EXPECT_EQ(session->objectName, nullptr);
    EXPECT_EQ(Name(), u"a.bin");
    EXPECT_EQ(session->summary.bytes, 40000u);

    // A listing, a PUT in two packets, a delete, a refused SETPATH.
    Send(Connected(0x83).Sized(0x42, ListingType));
    Receive(uint32_t(session->objectSize));
    EXPECT_EQ(session->summary.activity, ActivityListing);
    EXPECT_EQ(session->summary.code, ObexSuccess);

    Send(Connected(0x02).Text(0x01, u"b.txt").Sized(0x48, Bytes(100, 'b')));
    EXPECT_EQ(session->summary.activity, ActivityPut);
    EXPECT_EQ(session->summary.bytes, 100u);
    Send(Connected(0x82).Sized(0x49, Bytes(20, 'b')));
    EXPECT_EQ(session->summary.activity, ActivityPut);
    EXPECT_EQ(session->summary.code, ObexSuccess);
    EXPECT_EQ(session->summary.bytes, 120u);
    EXPECT_EQ(Name(), u"b.txt");

    Send(Connected(0x82).Text(0x01, u"b.txt"));
    EXPECT_EQ(session->summary.activity, ActivityDelete);
    EXPECT_EQ(session->summary.code, ObexSuccess);
    EXPECT_EQ(Name(), u"b.txt");

    Send(SetPathPacket(0x02).FourByte(0xCB, 100).Text(0x01, u"Absent"));
    EXPECT_EQ(session->summary.activity, ActivitySetPath);
    EXPECT_EQ(session->summary.code, ObexNotFound);
    EXPECT_EQ(session->summary.setPathFlags, 0x02);
    ASSERT_NE(session->summary.wireName, nullptr);
    EXPECT_EQ(session->summary.wireNameLength, 14u);  // "Absent" and its NUL
    EXPECT_EQ(session->summary.name, nullptr);

    // The next request forgets what the last one did.
    Send(Connected(0x81));
    EXPECT_EQ(session->summary.activity, ActivityDisconnect);
    EXPECT_EQ(session->summary.name, nullptr);
    EXPECT_FALSE(session->summary.transferEnded);
}

// A transfer cut short keeps its bytes so far and its name in the summary
// of the request that ended it.
TEST_F(SummaryTest, ATransferEndedByAnotherRequestIsToldByThatRequest) {
    Connect(255);
    Send(Connected(0x02).Text(0x01, u"c.txt").Sized(0x48, Bytes(50, 'c')));
    ASSERT_EQ(session->summary.code, ObexContinue);
    Send(Connected(0xFF));
    EXPECT_EQ(session->summary.activity, ActivityAbort);
    EXPECT_TRUE(session->summary.transferEnded);
    EXPECT_EQ(session->summary.bytes, 50u);
    EXPECT_EQ(Name(), u"c.txt");

    Send(Connected(0x02).Text(0x01, u"d.txt").Sized(0x48, Bytes(50, 'd')));
    const uint8_t* response = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ObexRefusePacket(session, &response, &length), OsOk);
    EXPECT_EQ(session->summary.activity, ActivityOversized);
    EXPECT_EQ(session->summary.code, ObexRequestTooLarge);
    EXPECT_EQ(Name(), u"d.txt");
}

}  // namespace
