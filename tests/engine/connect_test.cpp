// CONNECT, DISCONNECT and ABORT.
#include "packets.h"

namespace {

// The accepted answer for maxPacket 0x4000: fixed fields, Connection Id 100,
// Who with the folder-browsing UUID; 31 bytes.
const Bytes connectAnswer4000 = {0xA0, 0x00, 0x1F, 0x10, 0x00, 0x40, 0x00, 0xCB, 0x00, 0x00, 0x00,
                                 0x64, 0x4A, 0x00, 0x13, 0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11,
                                 0xD2, 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

class ConnectTest : public SessionTest {};

// The Connection Id 100 is the 0x64 in the expected bytes, and the granted maximum is the pair
// 0x40 0x00; the session must hold the same two values it announced.
TEST_F(ConnectTest, AnswersWithTheFixedFieldsConnectionIdAndWho) {
    EXPECT_TRUE(BytesEqual(connectAnswer4000, Send(ConnectPacket(0x4000))));
    EXPECT_EQ(session->maxPacket, 0x4000u);
    EXPECT_EQ(session->connectionId, 100u);
}

struct MaxPacketCase {
    uint16_t client;
    // The client's offer, raised to at least 255 and lowered to what the session allows.
    uint32_t granted;
};

class ConnectMaxPacketTest : public SessionTest, public ::testing::WithParamInterface<MaxPacketCase> {};

TEST_P(ConnectMaxPacketTest, LimitsTheClientMaximum) {
    const Bytes& answer = Send(ConnectPacket(GetParam().client));
    // The answer has the same 31 bytes whatever is granted. Asserting the size first keeps the
    // indexing below within bounds.
    ASSERT_EQ(answer.size(), 31u) << Hex(answer);
    EXPECT_EQ(answer[0], ObexSuccess);
    // The maximum stands high byte first in bytes 5 and 6: 300 is sent as 0x01 0x2C.
    EXPECT_EQ(uint32_t(answer[5]) << 8 | answer[6], GetParam().granted);
    EXPECT_EQ(session->maxPacket, GetParam().granted);
}

// The pairs stand on both sides of each limit: 254 is raised to 255 while 255 stays, and 16385 is
// lowered to 16384 while 16384 stays. 300 passes unchanged.
INSTANTIATE_TEST_SUITE_P(Table, ConnectMaxPacketTest,
                         ::testing::Values(MaxPacketCase{0x0000, 255}, MaxPacketCase{254, 255},
                                           MaxPacketCase{255, 255}, MaxPacketCase{300, 300},
                                           MaxPacketCase{16384, 16384}, MaxPacketCase{16385, 16384},
                                           MaxPacketCase{0xFFFF, 16384}));

// A session with a larger buffer meets the 61440 ceiling.
TEST(ConnectLargeBufferTest, LimitsTo61440) {
    ObexSession* session = nullptr;
    // This session is made outside the fixture because it needs its own buffer size, so the test
    // has to destroy it too. The buffer would allow 65535, which leaves the fixed ceiling as the
    // limit that applies.
    ASSERT_EQ(ObexSessionCreate(&session, u"\\", 65535), OsOk);
    Bytes packet = ConnectPacket(0xFFFF);
    const uint8_t* response;
    uint32_t length;
    ObexHandleRequest(session, packet.data(), uint32_t(packet.size()), &response, &length);
    EXPECT_EQ(response[0], ObexSuccess);
    EXPECT_EQ(session->maxPacket, 61440u);
    ObexSessionDestroy(session);
}

struct RefusedCase {
    const char* what;
    Bytes packet;
};

// The right UUID without its last byte: a comparison limited to the length received would wrongly
// accept it.
const Bytes target15(FolderBrowsingTarget.begin(), FolderBrowsingTarget.end() - 1);
// The right 16 bytes with one more behind them, so a comparison of the first 16 alone would
// wrongly accept it.
Bytes Target17() {
    Bytes bytes = FolderBrowsingTarget;
    bytes.push_back(0x00);
    return bytes;
}

class ConnectRefusedTest : public SessionTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ConnectRefusedTest, AnswersBadRequestAndKeepsTheSession) {
    // A good CONNECT comes first, so that there is a granted size and an id for the refusal to
    // leave alone.
    ASSERT_TRUE(BytesEqual(connectAnswer4000, Send(ConnectPacket(0x4000))));
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(GetParam().packet)));
    // The refused packets with complete fixed fields offer 0x0100, that is 256, so taking over the
    // size before checking the headers would show here.
    EXPECT_EQ(session->maxPacket, 0x4000u);
    EXPECT_EQ(session->connectionId, 100u);
}

// Three things can be wrong: the fixed fields (too short, or another version), the Target (absent,
// of another length or content), or its company (a further kept header, or a malformed one).
// DeclaredShort ends at 6 bytes, one before the headers would start at 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectRefusedTest,
    ::testing::Values(
        RefusedCase{"NoTarget", Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00})},
        RefusedCase{"DeclaredShort", Packet(0x80).Prefix({0x10, 0x00, 0x01}).DeclaredLength(6)},
        RefusedCase{"DeclaredZero", Packet(0x80).DeclaredLength(0)},
        RefusedCase{"Version11",
                    Packet(0x80).Prefix({0x11, 0x00, 0x01, 0x00}).Sized(0x46, FolderBrowsingTarget)},
        RefusedCase{"Target15", Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00}).Sized(0x46, target15)},
        RefusedCase{"Target17", Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00}).Sized(0x46, Target17())},
        RefusedCase{"OtherService", Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00}).Sized(0x46, Bytes(16, 0x11))},
        RefusedCase{"TargetAndCount",
                    Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00}).Sized(0x46, FolderBrowsingTarget).FourByte(0xC0, 1)},
        RefusedCase{"TargetAndName",
                    Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00}).Sized(0x46, FolderBrowsingTarget).Text(0x01, u"a")},
        RefusedCase{"MalformedHeader",
                    Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00}).Sized(0x46, FolderBrowsingTarget).Raw({0x42, 0x00})}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

TEST_F(ConnectTest, RefusedExactlySevenBytesIsThreeByteBadRequest) {
    // Three bytes of prefix and four of fixed fields make 7, so the packet is complete but has no
    // header at all. The refusal is the short form and not the 31-byte layout of an accepted
    // CONNECT.
    EXPECT_TRUE(BytesEqual({0xC0, 0x00, 0x03}, Send(Packet(0x80).Prefix({0x10, 0x00, 0x01, 0x00}))));
    // A session that has never been connected keeps its starting values: no granted size, and
    // 0xFFFFFFFF for no connection.
    EXPECT_EQ(session->maxPacket, 0u);
    EXPECT_EQ(session->connectionId, 0xFFFFFFFFu);
}

TEST_F(ConnectTest, AcceptsHeadersThatAreNotKeptBesideTheTarget) {
    Bytes packet = Packet(0x80)
                       .Prefix({0x10, 0xFF, 0x40, 0x00})  // connect flags are ignored
                       .Sized(0x4C, {0x01, 0x02})         // Application Parameters
                       .Sized(0x46, FolderBrowsingTarget)
                       .OneByte(0x97, 0x01);
    EXPECT_TRUE(BytesEqual(connectAnswer4000, Send(packet)));
}

TEST_F(ConnectTest, SecondConnectRegrantsAndLeavesFolderAndTransfer) {
    // The first CONNECT grants a smaller size, so the second one has to raise it to 0x4000 for the
    // expected answer to match.
    Send(ConnectPacket(300));
    char16_t* folder = ObexJoinPath(u"\\", u"Docs");
    // The session takes over the joined string and frees it later, so the test must not. The
    // pointer is kept merely to compare it below.
    ObexSetFolder(session, folder);
    session->transferState = GetPending;
    session->connectionId = 5;  // as if something had changed it

    EXPECT_TRUE(BytesEqual(connectAnswer4000, Send(ConnectPacket(0x4000))));
    EXPECT_EQ(session->connectionId, 100u);
    EXPECT_EQ(session->currentFolder, folder);
    EXPECT_EQ(session->transferState, GetPending);
    // The state was set by hand with no request behind it, so it is put back before the session is
    // torn down.
    session->transferState = Idle;
}

// ---------------------------------------------------------------------------

class DisconnectTest : public SessionTest {
protected:
    // Takes the place of the file calls and records their names in calls. Being a member, it still
    // exists while TearDown destroys the session.
    FakeOs os;
};

TEST_F(DisconnectTest, DuringPutClosesTheFileFreesTheNameAndGoesToTheRoot) {
    Send(ConnectPacket(0x4000));
    ObexSetFolder(session, ObexJoinPath(u"\\", u"Docs"));
    // The session releases its object name itself, so the name must come from ObexAlloc; a literal
    // or a local array would be freed wrongly. Four units hold "a.t" and its NUL.
    auto* name = static_cast<char16_t*>(ObexAlloc(4 * sizeof(char16_t)));
    std::copy_n(u"a.t", 4, name);
    session->transferState = PutWriting;
    session->objectName = name;
    // A made-up handle that is compared but not dereferenced. It shows that the very handle stored
    // in the session reaches the close call.
    session->objectHandle = reinterpret_cast<OsFile*>(0x1234);
    OsFile* closed = nullptr;
    os.fileClose = [&](OsFile* file) {
        closed = file;
        return OsStatus(OsOk);
    };

    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Packet(0x81).FourByte(0xCB, 100))));
    EXPECT_EQ(closed, reinterpret_cast<OsFile*>(0x1234));
    EXPECT_EQ(session->objectName, nullptr);
    EXPECT_EQ(session->objectHandle, nullptr);
    EXPECT_EQ(session->transferState, Idle);
    // The folder pointer goes back to the root string itself, so the joined path is no longer
    // referred to.
    EXPECT_EQ(session->currentFolder, session->rootFolder);
    EXPECT_EQ(session->connectionId, 0xFFFFFFFFu);
    EXPECT_EQ(session->maxPacket, 0x4000u);  // kept
}

TEST_F(DisconnectTest, ListingDocumentIsFreedNotClosed) {
    session->transferState = GetSending;
    // The kind decides how objectHandle is released: a Listing is a block from the heap and is
    // freed, a File is closed through the OS. Setting the wrong kind would hand a heap block to
    // fileClose.
    session->transferKind = Listing;
    session->objectHandle = ObexAlloc(64);
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Packet(0x81))));
    EXPECT_EQ(session->objectHandle, nullptr);
    // The kind returns to File along with the state, so that the next handle is not mistaken for a
    // heap block.
    EXPECT_EQ(session->transferKind, File);
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(DisconnectTest, WrongConnectionIdChangesNothing) {
    Send(ConnectPacket());
    ObexSetFolder(session, ObexJoinPath(u"\\", u"Docs"));
    // The session has id 100 and the packet names 101. The check comes before any change, so
    // folder and connection both survive the refusal.
    EXPECT_TRUE(BytesEqual(Answer(ObexServiceUnavailable), Send(Packet(0x81).FourByte(0xCB, 101))));
    EXPECT_EQ(Folder(), u"\\Docs\\");
    EXPECT_EQ(session->connectionId, 100u);
}

// ---------------------------------------------------------------------------

class AbortTest : public SessionTest {
protected:
    FakeOs os;
};

// Neither a connection nor a running transfer is needed: with nothing to end, ABORT succeeds and
// makes no file call.
TEST_F(AbortTest, WithoutTransferAnswersSuccess) {
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Packet(0xFF))));
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(AbortTest, EndsTheTransferButKeepsFolderAndConnection) {
    Send(ConnectPacket());
    ObexSetFolder(session, ObexJoinPath(u"\\", u"Docs"));
    session->transferState = GetSending;
    session->objectHandle = reinterpret_cast<OsFile*>(0x99);
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Packet(0xFF).FourByte(0xCB, 100))));
    // The kind is still the initial File, so the handle is closed, and exactly once.
    EXPECT_EQ(os.calls, std::vector<std::string>{"fileClose"});
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(Folder(), u"\\Docs\\");
    EXPECT_EQ(session->connectionId, 100u);
}

// The id is checked before the transfer is touched, so an ABORT carrying another connection's id
// cannot end it.
TEST_F(AbortTest, WrongConnectionIdLeavesTheTransfer) {
    Send(ConnectPacket());
    session->transferState = PutPending;
    EXPECT_TRUE(BytesEqual(Answer(ObexServiceUnavailable), Send(Packet(0xFF).FourByte(0xCB, 7))));
    EXPECT_EQ(session->transferState, PutPending);
    session->transferState = Idle;
}

}  // namespace
