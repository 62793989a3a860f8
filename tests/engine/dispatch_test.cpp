// Session lifecycle, the dispatcher and the Connection Id check.
#include "packets.h"

namespace {

TEST(SessionLifecycleTest, CreateGivesTheInitialState) {
    // The session keeps this pointer instead of a copy, so the root string has to outlive the
    // session. A static array also makes the comparison by address meaningful.
    static const char16_t root[] = u"\\";
    ObexSession* session = nullptr;
    ASSERT_EQ(ObexSessionCreate(&session, root, 16384), OsOk);
    // Zero stands for no CONNECT yet, and with it there is no space for body data.
    EXPECT_EQ(session->maxPacket, 0u);
    EXPECT_EQ(session->connectionId, 0xFFFFFFFFu);
    EXPECT_EQ(session->currentFolder, root);  // not copied
    EXPECT_EQ(session->rootFolder, root);
    EXPECT_EQ(session->headerMask, 0u);
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->transferKind, File);
    EXPECT_EQ(session->objectName, nullptr);
    EXPECT_EQ(session->objectHandle, nullptr);
    // The stated size excludes 4 further bytes of the response array. The write below hits the
    // very last one, at index 16387, which an address sanitizer would report if the block were
    // shorter.
    EXPECT_EQ(session->bufferSize, 16384u);
    EXPECT_EQ(session->responseLength, 0u);
    // The response buffer is part of the block, bufferSize + 4 bytes.
    session->response[16384 + 3] = 0xEE;
    EXPECT_EQ(ObexSessionDestroy(session), OsOk);
}

TEST(SessionLifecycleTest, CreateWithoutMemory) {
    // A recognisable non-null value: if creation stored anything on failure, even null, the last
    // check would notice.
    ObexSession* session = reinterpret_cast<ObexSession*>(0x1);
    // Makes the first allocation fail. It is set back to 0 right after the call, before other code
    // needs the heap.
    ObexHeapFailAt(1);
    EXPECT_EQ(ObexSessionCreate(&session, u"\\", 16384), OsNoMemory);
    ObexHeapFailAt(0);
    EXPECT_EQ(session, reinterpret_cast<ObexSession*>(0x1));  // nothing returned
}

TEST(SessionLifecycleTest, BufferTooSmallForTheSmallestPacketIsRefused) {
    ObexSession* session = nullptr;
    // The smallest size CONNECT grants is 255, so a buffer of 254 could not hold a full packet.
    // The out pointer stays null on this refusal too.
    EXPECT_EQ(ObexSessionCreate(&session, u"\\", 254), OsBadArgument);
    EXPECT_EQ(session, nullptr);
    ASSERT_EQ(ObexSessionCreate(&session, u"\\", 255), OsOk);
    ObexSessionDestroy(session);
}

TEST(SessionLifecycleTest, NoSessionIsBadArgument) {
    EXPECT_EQ(ObexSessionDestroy(nullptr), OsBadArgument);
    EXPECT_EQ(ObexSessionReset(nullptr), OsBadArgument);
}

class DispatchTest : public SessionTest {
protected:
    FakeOs os;
};

TEST_F(DispatchTest, DestroyClosesTheOpenFileAndFreesFolderAndName) {
    ObexSetFolder(session, ObexJoinPath(u"\\", u"Docs"));
    // Taken from the session's own heap because destroying the session frees it. The 8 zero bytes
    // read as an empty string.
    session->objectName = static_cast<char16_t*>(ObexAllocZero(8));
    session->transferState = GetSending;
    session->objectHandle = reinterpret_cast<OsFile*>(0x42);
    EXPECT_EQ(ObexSessionDestroy(session), OsOk);
    session = nullptr;  // TearDown's destroy then answers BadArgument
    // The list must hold exactly one entry, so neither a second close nor another file call is
    // allowed.
    EXPECT_EQ(os.calls, std::vector<std::string>{"fileClose"});
}

// Releasing the object and entering the next state are one step. The old kind must be read before
// it is reset to File, otherwise the listing block would be closed like a file; the empty call
// list confirms it was freed.
TEST_F(DispatchTest, ResetTransferEntersTheStateAndReleasesTheObject) {
    session->transferState = GetSending;
    session->transferKind = Listing;
    session->objectHandle = ObexAlloc(16);
    session->objectName = static_cast<char16_t*>(ObexAllocZero(8));
    session->objectSize = 7;
    session->transferred = 3;
    ObexResetTransfer(session, PutPending);
    EXPECT_EQ(session->transferState, PutPending);
    EXPECT_EQ(session->transferKind, File);
    EXPECT_EQ(session->objectHandle, nullptr);
    EXPECT_EQ(session->objectName, nullptr);
    EXPECT_EQ(session->objectSize, 7u);  // left for the next transfer to set
    EXPECT_EQ(session->transferred, 3u);
    EXPECT_TRUE(os.calls.empty());
    ObexEndTransfer(session);
    EXPECT_EQ(session->transferState, Idle);
}

TEST_F(DispatchTest, OperationCodesNotServed) {
    for (int code = 0; code < 256; ++code) {
        switch (code) {
        // PUT and GET are served with and without the top bit, the other four with it set. So
        // 0x00, 0x01, 0x05 and 0x7F belong to the codes refused below. The continue goes on with
        // the for loop, not the switch.
        case 0x02: case 0x82: case 0x03: case 0x83: case 0x80: case 0x81: case 0x85: case 0xFF:
            continue;
        }
        // The header is well formed, so the answer comes from the code alone.
        EXPECT_TRUE(BytesEqual(Answer(ObexNotImplemented), Send(Packet(uint8_t(code)).Text(0x01, u"x"))))
            << "code " << code;
    }
    EXPECT_EQ(session->connectionId, 0xFFFFFFFFu);
    EXPECT_EQ(session->currentFolder, session->rootFolder);
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(DispatchTest, DeclaredLengthBelowThreeIsBadRequest) {
    // Lengths 0 to 2 cannot even cover the code and the length field. The CONNECT code is missing
    // here because the CONNECT tests send that case.
    for (uint8_t code : {0x02, 0x82, 0x03, 0x83, 0x85, 0x81, 0xFF})
        for (uint16_t declared : {0, 1, 2})
            EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Packet(code).DeclaredLength(declared))))
                << "code " << int(code) << " length " << declared;
    EXPECT_EQ(session->transferState, Idle);
}

TEST_F(DispatchTest, ResponseLengthFieldIsWritten) {
    const Bytes& answer = Send(ConnectPacket());
    ASSERT_EQ(answer.size(), 31u);
    // The length is stored high byte first: 31 is 0x00 0x1F.
    EXPECT_EQ(answer[1], 0x00);
    EXPECT_EQ(answer[2], 0x1F);
    // A shorter answer right after it overwrites the length field.
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Packet(0xFF))));
}

TEST_F(DispatchTest, SessionStaysUsableAfterMalformedPackets) {
    // The text length of 4 leaves half a UTF-16 unit, and the next packet ends right after a
    // header id. Both are refused, and the CONNECT that follows must work without a reset.
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Packet(0xFF).Raw({0x01, 0x00, 0x04, 0x00}))));
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Packet(0x81).Raw({0xCB}))));
    EXPECT_EQ(Send(ConnectPacket())[0], ObexSuccess);
}

// Every prefix of real packets, passed with the prefix's length and in a block
// of exactly that size, so that a read beyond the declared length shows under
// the address sanitizer. Each is answered in 3 bytes, and a PUT or GET that is
// not answered Continue holds nothing afterwards.
TEST_F(DispatchTest, EveryCutOfAPacketIsAnsweredWithoutReadingBeyondIt) {
    // An array and not a pointer, so that sizeof gives the 22 bytes of the text with its NUL.
    static const char listingType[] = "x-obex/folder-listing";  // with its NUL
    const Bytes packets[] = {
        ConnectPacket(),
        Packet(0x82).Text(0x01, u"a.txt").FourByte(0xC3, 4).Sized(0x48, {1, 2}).Sized(0x49, {3, 4}),
        Packet(0x83).FourByte(0xCB, 100).Text(0x01, u"Docs").Sized(0x42, Bytes(listingType, listingType + sizeof listingType)),
        SetPathPacket(0x00).Text(0x01, u"New"),
        Packet(0x81).FourByte(0xCB, 100),
        Packet(0xFF).FourByte(0xCB, 100),
    };
    const Bytes connect = ConnectPacket(255);
    for (const Bytes& packet : packets) {
        // Runs from 0 up to one byte short of the full size, so the complete packet itself is not
        // sent.
        for (uint32_t cut = 0; cut < packet.size(); ++cut) {
            SCOPED_TRACE(Hex(packet) + " cut at " + std::to_string(cut));
            // Each cut starts from a reset and newly connected session, since the cut before it
            // may have left a transfer running.
            ObexSessionReset(session);
            Send(connect);
            // At least one byte is stored even for cut 0, because data() of an empty vector may be
            // null. The length passed on is still 0.
            std::vector<uint8_t> piece(packet.begin(), packet.begin() + std::max<uint32_t>(cut, 1));
            const uint8_t* response = nullptr;
            uint32_t length = 0;
            // A malformed packet is not a failure of the call: it returns OsOk and the refusal
            // stands in the response.
            ASSERT_EQ(ObexHandleRequest(session, piece.data(), cut, &response, &length), OsOk);
            ASSERT_EQ(length, 3u);
            EXPECT_EQ(response[1] << 8 | response[2], 3);
            EXPECT_TRUE(response[0] & 0x80);
            EXPECT_EQ(session->maxPacket, 255u);  // a cut CONNECT changes nothing
            // Removes the top bit, so that 0x02 and 0x82 are treated as the same operation.
            uint8_t operation = packet[0] & 0x7F;
            // A cut can fall between two headers, as at 18 behind the Name of the PUT, where the
            // remaining headers are well formed. Continue may then keep a transfer open, so it is
            // left out of the check.
            if ((operation == 0x02 || operation == 0x03) && response[0] != ObexContinue) {
                EXPECT_EQ(session->transferState, Idle);
                EXPECT_EQ(session->objectName, nullptr);
                EXPECT_EQ(session->objectHandle, nullptr);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Connection Id, checked by every operation but CONNECT.

struct IdCase {
    const char* what;
    bool connected;
    bool withId;
    // Used when withId is true; otherwise no id header is added and this value has no effect.
    uint32_t id;
    bool served;
};

class ConnectionIdTest : public DispatchTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(ConnectionIdTest, ForAbortDisconnectAndSetPath) {
    const IdCase& c = GetParam();
    // Takes the packet by value and appends to that copy, after any fixed fields the packet
    // already has.
    auto withId = [&](Packet packet) -> Bytes {
        if (c.withId)
            packet.FourByte(0xCB, c.id);
        return packet;
    };
    Bytes connect = ConnectPacket();
    uint8_t expected = c.served ? ObexSuccess : ObexServiceUnavailable;
    for (const Bytes& request : {withId(Packet(0xFF)), withId(SetPathPacket(0x02)), withId(Packet(0x81))}) {
        // Connecting again before each request keeps the three independent: a DISCONNECT that is
        // served sets the id back to none.
        if (c.connected)
            Send(connect);
        EXPECT_TRUE(BytesEqual(Answer(expected), Send(request))) << Hex(request);
    }
}

// A request without an id passes in either state; one with an id must equal the session's.
// Unconnected, that value is 0xFFFFFFFF, so sending exactly this number is accepted while 100 is
// refused.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionIdTest,
                         ::testing::Values(IdCase{"ConnectedSameId", true, true, 100, true},
                                           IdCase{"ConnectedOtherId", true, true, 101, false},
                                           IdCase{"ConnectedNoId", true, false, 0, true},
                                           IdCase{"UnconnectedNoId", false, false, 0, true},
                                           IdCase{"UnconnectedNoneId", false, true, 0xFFFFFFFF, true},
                                           IdCase{"UnconnectedId100", false, true, 100, false}),
                         [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.what); });

TEST_F(DispatchTest, CheckConnectionIdChangesNothing) {
    // Start and length are both 3, so there is no header to read and the null pointer is not
    // followed. Parsing such a packet leaves the presence mask empty, and the check then passes.
    ASSERT_EQ(ObexParseHeaders(session, 3, nullptr, 3), ObexAccepted);
    EXPECT_EQ(ObexCheckConnectionId(session), ObexAccepted);
    Bytes packet = Packet(0xFF).FourByte(0xCB, 7);
    ASSERT_EQ(ObexParseHeaders(session, 3, packet.data(), uint32_t(packet.size())), ObexAccepted);
    session->response[0] = 0;
    EXPECT_EQ(ObexCheckConnectionId(session), ObexServiceUnavailable);
    EXPECT_EQ(session->response[0], 0) << "the handler answers, not the check";
    EXPECT_EQ(session->connectionId, 0xFFFFFFFFu);
}

// Continue keeps the transfer; every other answer ends it, and a failure is
// the bare code even when headers were composed before it.
TEST_F(DispatchTest, TransferAnswerEndsOnAllButContinue) {
    const uint8_t codes[] = {ObexContinue, ObexSuccess, ObexBadRequest, ObexInternalError};
    for (uint8_t code : codes) {
        SCOPED_TRACE(int(code));
        // The fake keeps adding to this list, so it is emptied for each code; otherwise an earlier
        // close would be counted again.
        os.calls.clear();
        session->transferState = GetSending;
        session->objectHandle = reinterpret_cast<OsFile*>(0x42);
        // Three bytes are reserved and the Length header adds five, so the response stands at 8
        // when the answer is given.
        session->responseLength = 3;
        ObexAddUint32(session, HdrLength, 1);
        ObexTransferAnswer(session, code);
        EXPECT_EQ(session->response[0], code);
        if (code == ObexContinue) {
            EXPECT_EQ(session->transferState, GetSending);
            EXPECT_TRUE(os.calls.empty());
            // Continue released nothing, so the made-up handle is taken out by hand.
            session->objectHandle = nullptr;
            continue;
        }
        EXPECT_EQ(session->transferState, Idle);
        EXPECT_EQ(session->objectHandle, nullptr);
        EXPECT_EQ(os.calls, std::vector<std::string>{"fileClose"});
        // Success keeps the composed header and stays at 8; the two failures drop it and fall back
        // to the 3 bytes of code and length.
        EXPECT_EQ(session->responseLength, code == ObexSuccess ? 8u : 3u);
    }
}

}  // namespace
