// The header parser, the table tests and the response writers.
#include "packets.h"

namespace {

// Parses into the session inherited from SessionTest and holds on to the packet bytes, because the
// slots of text and byte headers are addresses inside that packet.
class CodecTest : public SessionTest {
protected:
    // The packet is copied into packet_ before parsing, so a temporary argument can go away while
    // the slots stay valid. The next Parse replaces those bytes, and slots left from the earlier
    // call must not be followed after that. The default start of 3 skips the operation code and
    // the two length bytes.
    ObexRefusal Parse(const Bytes& packet, uint32_t start = 3) {
        packet_ = packet;
        return ObexParseHeaders(session, start, packet_.data(), uint32_t(packet_.size()));
    }
    // Valid for text and byte headers, where value holds an address. For a four-byte header value
    // is the number itself and must not be turned into a pointer.
    const uint8_t* SlotBytes(uint32_t index) const {
        return reinterpret_cast<const uint8_t*>(session->headers[index].value);
    }

    Bytes packet_;
};

// ---------------------------------------------------------------------------
// Well-formed packets: the presence bits they leave.

struct ParsedCase {
    // Becomes the last part of the test name, so it has to be unique in its table and made of
    // letters, digits and underscores.
    const char* what;
    Bytes packet;
    // Offset of the first header: 3 for a plain packet, 5 behind the SETPATH fields, 7 behind the
    // CONNECT fields.
    uint32_t start;
    uint32_t mask;
};

class ParseValidTest : public CodecTest, public ::testing::WithParamInterface<ParsedCase> {};

// The mask is filled with ones first, so a parser that only added bits, without clearing the old
// ones, would fail even for a packet with no headers.
TEST_P(ParseValidTest, SetsThePresenceBits) {
    session->headerMask = 0xFFFF;  // left over from an earlier request
    EXPECT_EQ(Parse(GetParam().packet, GetParam().start), ObexAccepted);
    EXPECT_EQ(session->headerMask, GetParam().mask);
}

// A header's length counts its own id and length bytes, so 0x00 0x03 is an empty value and still
// sets its bit. In EveryKept the indexes 0 to 11 give 0x0FFF and 13 and 14 give 0x6000, together
// 0x6FFF. Bit 12 stays clear because 0x4C is not kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseValidTest,
    ::testing::Values(
        ParsedCase{"NoHeaders", Packet(0x83), 3, 0},
        ParsedCase{"EmptyText", Packet(0x83).Raw({0x01, 0x00, 0x03}), 3, 1u << HdrName},
        ParsedCase{"EmptyBytes", Packet(0x83).Raw({0x42, 0x00, 0x03}), 3, 1u << HdrType},
        ParsedCase{"SetPathPrefix", SetPathPacket(0x02).Text(0x01, u"a"), 5, 1u << HdrName},
        ParsedCase{"ConnectPrefix", ConnectPacket(), 7, 1u << HdrTarget},
        ParsedCase{"NotKeptOfEveryEncoding",
                   Packet(0x83).Sized(0x4C, {1, 2}).OneByte(0x97, 1).Text(0x30, u"x").FourByte(0xF0, 9), 3, 0},
        ParsedCase{"EveryKept",
                   Packet(0x83)
                       .FourByte(0xC0, 1)
                       .Text(0x01, u"n")
                       .Sized(0x42, {})
                       .FourByte(0xC3, 2)
                       .Sized(0x44, {})
                       .Text(0x05, u"d")
                       .Sized(0x46, {})
                       .Sized(0x47, {})
                       .Sized(0x48, {})
                       .Sized(0x49, {})
                       .Sized(0x4A, {})
                       .FourByte(0xCB, 3)
                       .Sized(0x4D, {})
                       .Sized(0x4E, {}),
                   3, 0x6FFF},
        // Ids whose index matches a kept one but whose encoding differs.
        ParsedCase{"IndexAliases", Packet(0x83).Sized(0x41, {}).FourByte(0xC1, 0).OneByte(0x81, 0).Text(0x06, u""), 3,
                   0}),
    [](const ::testing::TestParamInfo<ParsedCase>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Malformed packets: Bad Request and BadArgument.

struct MalformedCase {
    const char* what;
    Bytes packet;
    uint32_t start;
};

class ParseMalformedTest : public CodecTest, public ::testing::WithParamInterface<MalformedCase> {};

// The response byte is zeroed beforehand so that any answer code written during parsing would
// show.
TEST_P(ParseMalformedTest, AnswersBadRequest) {
    session->response[0] = 0;
    EXPECT_EQ(Parse(GetParam().packet, GetParam().start), ObexBadRequest);
    EXPECT_EQ(session->response[0], 0) << "the handler answers, not the parser";
}

// The cases cover a start beyond the end, a length below the 3 bytes a header needs for itself, a
// length larger than what is left, and text with an odd byte count. TextLengthFour leaves one byte
// of text, half a UTF-16 unit. BadAfterGood declares 6, which leaves 3 bytes, and the valid header
// in front does not rescue the packet.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseMalformedTest,
    ::testing::Values(MalformedCase{"StartFiveOnThreeBytes", Packet(0x85), 5},
                      MalformedCase{"StartSevenOnThreeBytes", Packet(0x80), 7},
                      MalformedCase{"TextLengthFour", Packet(0x83).Raw({0x01, 0x00, 0x04, 0x00}), 3},
                      MalformedCase{"TextLengthTwo", Packet(0x83).Raw({0x01, 0x00, 0x02}), 3},
                      MalformedCase{"TextCutShort", Packet(0x83).Raw({0x01, 0x00}), 3},
                      MalformedCase{"BytesBeyondPacket", Packet(0x83).Raw({0x42, 0x00, 0x05, 0x00}), 3},
                      MalformedCase{"BytesLengthZero", Packet(0x83).Raw({0x42, 0x00, 0x00}), 3},
                      MalformedCase{"BytesLengthOne", Packet(0x83).Raw({0x42, 0x00, 0x01}), 3},
                      MalformedCase{"BytesLengthTwo", Packet(0x83).Raw({0x42, 0x00, 0x02}), 3},
                      MalformedCase{"BytesCutShort", Packet(0x83).Raw({0x4C}), 3},
                      MalformedCase{"FourByteWithFourLeft", Packet(0x83).Raw({0xCB, 0x00, 0x00, 0x00}), 3},
                      MalformedCase{"OneByteWithOneLeft", Packet(0x83).Raw({0x97}), 3},
                      MalformedCase{"BadAfterGood", Packet(0x83).Text(0x01, u"ok").Raw({0x01, 0x00, 0x06, 0, 0, 0}), 3}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// Slot values.

TEST_F(CodecTest, SlotsPointIntoThePacket) {
    ASSERT_EQ(Parse(Packet(0x83).Text(0x01, u"ab").Sized(0x42, {0x78, 0x2D}).FourByte(0xCB, 0x01020304)), ObexAccepted);
    // The text starts at 6: three bytes of packet prefix, then the id and the two length bytes of
    // the first header.
    EXPECT_EQ(SlotBytes(HdrName), packet_.data() + 6);
    // The slot length is in bytes and includes the terminating NUL, so "ab" gives 6. The text
    // stays in the packet's big-endian order; nothing is converted.
    EXPECT_TRUE(BytesEqual({0x00, 0x61, 0x00, 0x62, 0x00, 0x00}, SlotBytes(HdrName), session->headers[HdrName].length));
    EXPECT_TRUE(BytesEqual({0x78, 0x2D}, SlotBytes(HdrType), session->headers[HdrType].length));
    // A four-byte header leaves its decoded number in value, so no pointer into the packet is
    // involved.
    EXPECT_EQ(session->headers[HdrConnectionId].value, 0x01020304u);
}

TEST_F(CodecTest, LastOccurrenceWins) {
    ASSERT_EQ(Parse(Packet(0x83).Text(0x01, u"first").Text(0x01, u"2nd")), ObexAccepted);
    // Both the address and the length must come from the second header: "2nd" takes 8 bytes where
    // "first" took 12.
    EXPECT_TRUE(BytesEqual({0x00, '2', 0x00, 'n', 0x00, 'd', 0x00, 0x00}, SlotBytes(HdrName),
                           session->headers[HdrName].length));
}

TEST_F(CodecTest, HeaderOfThePreviousRequestIsNotPresent) {
    ASSERT_EQ(Parse(Packet(0x83).Text(0x01, u"old")), ObexAccepted);
    Bytes keep = packet_;  // the old slot still points into it
    ASSERT_EQ(Parse(Packet(0x83)), ObexAccepted);
    // Presence is decided by the mask alone. A caller that looks at a slot without asking first
    // may see what an earlier request left there.
    EXPECT_FALSE(ObexHasHeader(session, HdrName));
    EXPECT_EQ(session->headers[HdrName].length, 8u);  // stale, not cleared
}

// Every Body and End of Body in the order they stand, whatever else lies
// between them; the table holds only the last of each.
TEST_F(CodecTest, NextBodyGivesEveryBodyInPacketOrder) {
    const Bytes packet = Packet(0x02)
                             .Sized(0x49, {'e'})
                             .Text(0x01, u"n")
                             .Sized(0x48, {'a', 'b'})
                             .FourByte(0xC3, 9)
                             .Sized(0x48, {})
                             .Sized(0x4C, {'x'})
                             .Sized(0x48, {'c'});
    ASSERT_EQ(Parse(packet), ObexAccepted);
    std::vector<Bytes> bodies;
    // The cursor is an offset into the packet that the caller owns. It starts at the first header,
    // and the call moves it on past what it has read.
    uint32_t cursor = 3;
    HeaderSlot body;
    while (ObexNextBody(packet_.data(), uint32_t(packet_.size()), &cursor, &body)) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(body.value);
        bodies.emplace_back(data, data + body.length);
        // Ends the loop if the cursor ever stops advancing; without it such a fault would hang the
        // test and grow the vector.
        ASSERT_LE(bodies.size(), 4u);
    }
    // The zero-length Body is reported as an item of its own, so a length of 0 does not mean the
    // end. The return value says that.
    EXPECT_EQ(bodies, (std::vector<Bytes>{{'e'}, {'a', 'b'}, {}, {'c'}}));
    // The walk finishes exactly at the packet's end, which is why a further call finds nothing.
    EXPECT_EQ(cursor, packet_.size());
    EXPECT_FALSE(ObexNextBody(packet_.data(), uint32_t(packet_.size()), &cursor, &body)) << "and none after the last";

    ASSERT_EQ(Parse(Packet(0x02).Text(0x01, u"n")), ObexAccepted);
    cursor = 3;
    EXPECT_FALSE(ObexNextBody(packet_.data(), uint32_t(packet_.size()), &cursor, &body));
}

// ---------------------------------------------------------------------------
// The three tests.

TEST_F(CodecTest, HasHeaderIsFalseAtIndex32AndAbove) {
    // With all bits set, a false answer can come only from the range check. Shifting a 32-bit
    // value by 32 or more is undefined in C++, so the index has to be tested before the shift.
    session->headerMask = 0xFFFFFFFF;
    EXPECT_TRUE(ObexHasHeader(session, 31));
    EXPECT_FALSE(ObexHasHeader(session, 32));
    EXPECT_FALSE(ObexHasHeader(session, 0xFFFFFFFF));
}

struct OnlyCase {
    const char* what;
    Bytes packet;
    // True when no kept header other than Target is present. Target itself may be missing, as
    // NothingKept shows, so a caller that needs it must check for it separately.
    bool onlyTarget;
};

class OnlyHeaderTest : public CodecTest, public ::testing::WithParamInterface<OnlyCase> {};

TEST_P(OnlyHeaderTest, ForTheTarget) {
    ASSERT_EQ(Parse(GetParam().packet), ObexAccepted);
    EXPECT_EQ(ObexOnlyHeader(session, HdrTarget), GetParam().onlyTarget);
}

// Headers that are not kept set no bit and therefore do not count as company for the Target. An
// empty Name or a Count of 0 does count, since presence and not content decides.
INSTANTIATE_TEST_SUITE_P(
    Table, OnlyHeaderTest,
    ::testing::Values(OnlyCase{"OnlyTarget", Packet(0x83).Sized(0x46, FolderBrowsingTarget), true},
                      OnlyCase{"NothingKept", Packet(0x83).Sized(0x4C, {1}), true},
                      OnlyCase{"TargetAndNotKept", Packet(0x83).Sized(0x46, {}).Sized(0x4C, {}).OneByte(0x97, 0), true},
                      OnlyCase{"TargetAndCount", Packet(0x83).Sized(0x46, {}).FourByte(0xC0, 0), false},
                      OnlyCase{"TargetAndName", Packet(0x83).Sized(0x46, {}).Text(0x01, u""), false},
                      OnlyCase{"NameAlone", Packet(0x83).Text(0x01, u"a"), false}),
    [](const ::testing::TestParamInfo<OnlyCase>& info) { return std::string(info.param.what); });

TEST_F(CodecTest, HeaderEqualsComparesLengthThenBytes) {
    ASSERT_EQ(Parse(Packet(0x83).Sized(0x46, {1, 2, 3})), ObexAccepted);
    const uint8_t same[] = {1, 2, 3};
    const uint8_t other[] = {1, 2, 4};
    EXPECT_TRUE(ObexHeaderEquals(session, HdrTarget, same, 3));
    // The difference sits in the last byte, so a comparison that stopped early would miss it. The
    // next check passes a true prefix, which the length has to reject.
    EXPECT_FALSE(ObexHeaderEquals(session, HdrTarget, other, 3));
    EXPECT_FALSE(ObexHeaderEquals(session, HdrTarget, same, 2));
    // A differing length is decided without reading the bytes.
    EXPECT_FALSE(ObexHeaderEquals(session, HdrTarget, nullptr, 4));
}

// ---------------------------------------------------------------------------
// Writers.

TEST_F(CodecTest, WritersAppendHeadersAtResponseLength) {
    // The first three bytes are reserved for the answer code and the packet length; headers are
    // appended from there.
    session->responseLength = 3;
    ObexSetResponse(session, ObexContinue);
    ObexAddUint32(session, HdrLength, 0x0A0B0C0D);
    const uint8_t type[] = {'x', 0};
    ObexAddBytes(session, HdrType, type, 2);
    // A null pointer is accepted together with length 0 and yields the bare header 0x49 0x00 0x03.
    ObexAddBytes(session, HdrEndOfBody, nullptr, 0);
    // Bytes 1 and 2 are still zero because these writers do not fill in the packet length. The
    // total is 3 + 5 + 5 + 3 = 16 bytes.
    EXPECT_TRUE(BytesEqual({0x90, 0x00, 0x00, 0xC3, 0x0A, 0x0B, 0x0C, 0x0D, 0x42, 0x00, 0x05, 'x', 0x00, 0x49, 0x00, 0x03},
                           session->response, session->responseLength));
}

TEST_F(CodecTest, BodyInPlace) {
    session->maxPacket = 255;
    session->responseLength = 3;
    EXPECT_EQ(ObexSpaceLeft(session), 252u);
    // The area begins three bytes past the current end, leaving room for the id and length of a
    // header that is written after its data.
    uint8_t* area = ObexBodyArea(session);
    EXPECT_EQ(area, session->response + 6);
    area[0] = 0xAA;
    area[1] = 0xBB;
    // The data is already in place, so committing puts the header in front of it: the length field
    // is 2 + 3 = 5 and the response grows from 3 to 8.
    ObexCommitBody(session, HdrBody, area, 2);
    EXPECT_EQ(session->responseLength, 8u);
    EXPECT_TRUE(BytesEqual({0x48, 0x00, 0x05, 0xAA, 0xBB}, session->response + 3, 5));
}

TEST_F(CodecTest, SpaceLeft) {
    // The limit is below what is already used here. Unsigned 0 - 3 would wrap to a huge number, so
    // the result has to stop at 0.
    session->responseLength = 3;
    EXPECT_EQ(ObexSpaceLeft(session), 0u);  // no CONNECT yet: maxPacket 0
    session->maxPacket = 255;
    session->responseLength = 255;
    EXPECT_EQ(ObexSpaceLeft(session), 0u);
    session->responseLength = 254;
    EXPECT_EQ(ObexSpaceLeft(session), 1u);
}

}  // namespace
