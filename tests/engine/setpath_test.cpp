// Names, paths and SETPATH against a fake platform layer holding a few folders.
#include <set>

#include "packets.h"

namespace {

// The set "folders" stands for the disk: listing looks a path up in it and creating inserts into
// it. The hooks capture this fixture, so tests change their results through the two status fields.
class SetPathTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // A forced status wins over the lookup, so even an existing folder can fail to open.
        os.listOpen = [this](const char16_t* path, OsList** list) {
            if (listStatus != OsOk)
                return listStatus;
            if (!folders.count(path))
                return OsStatus(OsNotFound);
            *list = reinterpret_cast<OsList*>(0x10);
            // Counted only on success, since a failed open hands out nothing to close.
            ++openLists;
            return OsStatus(OsOk);
        };
        os.listClose = [this](OsList*) {
            --openLists;
            return OsStatus(OsOk);
        };
        os.folderCreate = [this](const char16_t* path) {
            if (createStatus != OsOk)
                return createStatus;
            // insert tells whether the path was new. A second create of the same path gives
            // OsExists, which the CreateExisting row expects to end in success.
            return folders.insert(path).second ? OsStatus(OsOk) : OsStatus(OsExists);
        };
    }
    void TearDown() override {
        // A forgotten close leaves the count above zero and a double close takes it below, so both
        // fail here, in every test built on this fixture.
        EXPECT_EQ(openLists, 0) << "every enumeration is closed";
        SessionTest::TearDown();
    }

    // Sets the folder directly, without a SETPATH, so the request under test is the first to run.
    // Joining with a null name makes a heap copy that is handed over to the session; the root
    // needs no call because a session begins there.
    void StartIn(const char16_t* folder) {
        if (std::u16string(folder) != u"\\")
            ObexSetFolder(session, ObexJoinPath(folder, nullptr));
    }

    FakeOs os;
    std::set<std::u16string> folders = {u"\\", u"\\Docs\\", u"\\Docs\\Photos\\"};
    OsStatus listStatus = OsOk;
    OsStatus createStatus = OsOk;
    int openLists = 0;
};

// ---------------------------------------------------------------------------
// The flags table.

struct FlagsCase {
    const char* what;
    Bytes packet;
    const char16_t* start;
    uint8_t code;
    const char16_t* folder;  // afterwards
};

class SetPathFlagsTest : public SetPathTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(SetPathFlagsTest, MovesTheCurrentFolder) {
    const FlagsCase& c = GetParam();
    StartIn(c.start);
    EXPECT_TRUE(BytesEqual(Answer(c.code), Send(c.packet)));
    EXPECT_EQ(Folder(), c.folder);
}

// Only the two low flag bits count: 0xFE acts as 0x02 and 0xFF as 0x03. An empty name goes to the
// root with 0x02 but stays put with 0x00, and a missing name with 0x00 is a bad request. The
// header 01 00 03 has a length of 3, just its own bytes, so its text is empty; 01 00 04 00 leaves
// one byte, half a UTF-16 unit, and is malformed. SurrogateName holds a valid pair, D83D DE00, and
// is still refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SetPathFlagsTest,
    ::testing::Values(
        FlagsCase{"RootWithoutName", SetPathPacket(0x02), u"\\Docs\\", ObexSuccess, u"\\"},
        FlagsCase{"RootWithEmptyName", SetPathPacket(0x02).Raw({0x01, 0x00, 0x03}), u"\\Docs\\", ObexSuccess, u"\\"},
        FlagsCase{"RootWithNulName", SetPathPacket(0x02).Text(0x01, u""), u"\\Docs\\", ObexSuccess, u"\\"},
        FlagsCase{"EnterExisting", SetPathPacket(0x02).Text(0x01, u"Docs"), u"\\", ObexSuccess, u"\\Docs\\"},
        FlagsCase{"EnterWithoutNul", SetPathPacket(0x02).Text(0x01, u"Photos", false), u"\\Docs\\", ObexSuccess,
                  u"\\Docs\\Photos\\"},
        FlagsCase{"EnterSeveralLevels", SetPathPacket(0x02).Text(0x01, u"Docs\\Photos"), u"\\", ObexSuccess,
                  u"\\Docs\\Photos\\"},
        FlagsCase{"EnterMissing", SetPathPacket(0x02).Text(0x01, u"Music"), u"\\Docs\\", ObexNotFound, u"\\Docs\\"},
        FlagsCase{"ParentAtRoot", SetPathPacket(0x03), u"\\", ObexNotFound, u"\\"},
        FlagsCase{"ParentOfTwoLevels", SetPathPacket(0x03), u"\\Docs\\Photos\\", ObexSuccess, u"\\Docs\\"},
        FlagsCase{"ParentOfOneLevel", SetPathPacket(0x03), u"\\Docs\\", ObexSuccess, u"\\"},
        FlagsCase{"ParentIgnoresName", SetPathPacket(0x03).Text(0x01, u"Music"), u"\\Docs\\Photos\\", ObexSuccess,
                  u"\\Docs\\"},
        FlagsCase{"CreateNew", SetPathPacket(0x00).Text(0x01, u"New"), u"\\Docs\\", ObexSuccess, u"\\Docs\\New\\"},
        FlagsCase{"CreateExisting", SetPathPacket(0x00).Text(0x01, u"Docs"), u"\\", ObexSuccess, u"\\Docs\\"},
        FlagsCase{"CreateEmptyNameStays", SetPathPacket(0x00).Text(0x01, u""), u"\\Docs\\", ObexSuccess, u"\\Docs\\"},
        FlagsCase{"CreateWithoutName", SetPathPacket(0x00), u"\\Docs\\", ObexBadRequest, u"\\Docs\\"},
        FlagsCase{"BackupCreate", SetPathPacket(0x01), u"\\Docs\\", ObexBadRequest, u"\\Docs\\"},
        FlagsCase{"BackupCreateWithName", SetPathPacket(0x01).Text(0x01, u"Docs"), u"\\", ObexBadRequest, u"\\"},
        FlagsCase{"FlagsFEAsTwo", SetPathPacket(0xFE).Text(0x01, u"Docs"), u"\\", ObexSuccess, u"\\Docs\\"},
        FlagsCase{"FlagsFFAsThree", SetPathPacket(0xFF), u"\\Docs\\", ObexSuccess, u"\\"},
        FlagsCase{"ConstantsIgnored", Packet(0x85).Prefix({0x02, 0xFF}).Text(0x01, u"Docs"), u"\\", ObexSuccess,
                  u"\\Docs\\"},
        FlagsCase{"SurrogateName", SetPathPacket(0x02).Sized(0x01, {0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x00}),
                  u"\\", ObexInternalError, u"\\"},
        FlagsCase{"LoneSurrogateName", SetPathPacket(0x00).Sized(0x01, {0xDF, 0xFF}), u"\\", ObexInternalError, u"\\"},
        FlagsCase{"ShorterThanFive", Packet(0x85).Prefix({0x02}), u"\\Docs\\", ObexBadRequest, u"\\Docs\\"},
        FlagsCase{"MalformedHeader", SetPathPacket(0x02).Raw({0x01, 0x00, 0x04, 0x00}), u"\\Docs\\", ObexBadRequest,
                  u"\\Docs\\"},
        FlagsCase{"OtherConnectionId", SetPathPacket(0x02).FourByte(0xCB, 101), u"\\Docs\\", ObexServiceUnavailable,
                  u"\\Docs\\"}),
    [](const ::testing::TestParamInfo<FlagsCase>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------

TEST_F(SetPathTest, CreateAsksThePlatformForTheJoinedPath) {
    Send(SetPathPacket(0x00).Text(0x01, u"New"));
    // The check gets the bare name and comes before the create, which gets the full path with its
    // closing backslash. Comparing the whole list also proves that the folder is created once.
    EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck New", "folderCreate \\New\\"}));
}

TEST_F(SetPathTest, ParentTwiceThenNotFound) {
    StartIn(u"\\Docs\\Photos\\");
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x03))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x03))));
    // The root's text in a string of its own.
    EXPECT_NE(session->currentFolder, session->rootFolder);
    EXPECT_EQ(Folder(), u"\\");
    EXPECT_TRUE(BytesEqual(Answer(ObexNotFound), Send(SetPathPacket(0x03))));
}

TEST_F(SetPathTest, ParentBelowALongerRoot) {
    static const char16_t root[] = u"\\Served\\";
    ObexSession* served = nullptr;
    // The root is fixed when a session is created, so this test makes its own session and must
    // destroy it itself.
    ASSERT_EQ(ObexSessionCreate(&served, root, 255), OsOk);
    ObexSetFolder(served, ObexJoinPath(root, u"A"));
    Bytes up = SetPathPacket(0x03);
    const uint8_t* response;
    uint32_t length;
    ObexHandleRequest(served, up.data(), uint32_t(up.size()), &response, &length);
    EXPECT_EQ(response[0], ObexSuccess);
    EXPECT_EQ(std::u16string(served->currentFolder), root);
    ObexHandleRequest(served, up.data(), uint32_t(up.size()), &response, &length);
    EXPECT_EQ(response[0], ObexNotFound);
    ObexSessionDestroy(served);
}

TEST_F(SetPathTest, FolderThatCannotBeListedIsUnauthorized) {
    // Docs is in the set, so the refusal comes from the status alone. OsNotFound from the same
    // call would answer Not Found instead.
    listStatus = OsAccessDenied;
    EXPECT_TRUE(BytesEqual(Answer(ObexUnauthorized), Send(SetPathPacket(0x02).Text(0x01, u"Docs"))));
    EXPECT_EQ(Folder(), u"\\");
}

TEST_F(SetPathTest, FolderThatCannotBeCreatedIsUnauthorized) {
    // OsNotFound is Unauthorized here, unlike when listing a folder. OsExists is left out because
    // creating an existing folder succeeds.
    for (OsStatus status : {OsAccessDenied, OsNotFound, OsDiskFull, OsFailed}) {
        createStatus = status;
        EXPECT_TRUE(BytesEqual(Answer(ObexUnauthorized), Send(SetPathPacket(0x00).Text(0x01, u"New"))))
            << "status " << status;
        EXPECT_EQ(Folder(), u"\\");
    }
}

TEST_F(SetPathTest, NameRefusedByTheNameCheck) {
    // Zero means refused. The replaced hook still appears in os.calls, which the last check relies
    // on.
    os.nameCheck = [](const char16_t*, const char16_t*) { return int32_t(0); };
    // Going up ignores the name as a target but still has it checked. At the root 0x03 would
    // otherwise answer Not Found, so Bad Request shows that the check comes first.
    for (uint8_t flags : {0x00, 0x02, 0x03}) {
        EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(SetPathPacket(flags).Text(0x01, u".."))));
        EXPECT_EQ(Folder(), u"\\");
    }
    EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck ..", "nameCheck ..", "nameCheck .."}));
}

TEST_F(SetPathTest, WhileTransferringRefusesAndTakesNoName) {
    for (TransferState state : {PutPending, PutWriting, GetPending, GetSending}) {
        // The state is set by hand with no transfer behind it, so it is put back to Idle before
        // the fixture is torn down.
        session->transferState = state;
        EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(SetPathPacket(0x02).Text(0x01, u"Docs"))));
        EXPECT_EQ(session->transferState, state);
    }
    session->transferState = Idle;
    EXPECT_EQ(Folder(), u"\\");
    // An empty list shows that the state is tested before the name is even checked.
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(SetPathTest, AfterDisconnectStartsFromTheRoot) {
    StartIn(u"\\Docs\\");
    Send(Packet(0x81));
    // From \Docs\ this would look for \Docs\Docs\, which does not exist.
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(SetPathPacket(0x02).Text(0x01, u"Docs"))));
    EXPECT_EQ(Folder(), u"\\Docs\\");
}

// Every allocation of a SETPATH that fails answers Internal Server Error and
// leaves the folder as it was: the name is allocation 1, the path 2.
struct NoMemoryCase {
    const char* what;
    Bytes packet;
    unsigned failAt;
};

class SetPathNoMemoryTest : public SetPathTest, public ::testing::WithParamInterface<NoMemoryCase> {};

TEST_P(SetPathNoMemoryTest, AnswersInternalError) {
    StartIn(u"\\Docs\\");
    // Armed only after StartIn, whose own join allocates and would otherwise use up the count.
    ObexHeapFailAt(GetParam().failAt);
    EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), Send(GetParam().packet)));
    ObexHeapFailAt(0);
    EXPECT_EQ(Folder(), u"\\Docs\\");
    // The three are the folders the fixture starts with. For CreatePath this shows that the path
    // is allocated before the platform is asked to create anything.
    EXPECT_EQ(folders.size(), 3u);  // nothing created
}

// ParentName fails although going up does not use its name, because the name is taken first.
// EmptyName fails because even an empty name needs room for its NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, SetPathNoMemoryTest,
    ::testing::Values(NoMemoryCase{"EnterName", SetPathPacket(0x02).Text(0x01, u"Photos"), 1},
                      NoMemoryCase{"EnterPath", SetPathPacket(0x02).Text(0x01, u"Photos"), 2},
                      NoMemoryCase{"CreateName", SetPathPacket(0x00).Text(0x01, u"New"), 1},
                      NoMemoryCase{"CreatePath", SetPathPacket(0x00).Text(0x01, u"New"), 2},
                      NoMemoryCase{"ParentName", SetPathPacket(0x03).Text(0x01, u"x"), 1},
                      NoMemoryCase{"EmptyName", SetPathPacket(0x02).Raw({0x01, 0x00, 0x03}), 1}),
    [](const ::testing::TestParamInfo<NoMemoryCase>& info) { return std::string(info.param.what); });

TEST_F(SetPathTest, ConversionFailureAnswersInternalError) {
    for (OsStatus status : {OsNoMemory, OsBadArgument}) {
        // Conversion takes two calls: one without room asks for the count, the next fills the
        // room. The stub answers 4 for "Doc" and its NUL, then fails once the buffer exists. The
        // status is captured by value, as the hook outlives this pass of the loop.
        os.textFromWire = [status](const uint8_t*, uint32_t, char16_t* room, uint32_t* count) {
            if (!room) {
                *count = 4;
                return OsStatus(OsOk);
            }
            return status;  // fails only when converting
        };
        EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), Send(SetPathPacket(0x02).Text(0x01, u"Doc"))));
        EXPECT_EQ(Folder(), u"\\");
    }
}

// ---------------------------------------------------------------------------
// ObexTakeName and ObexJoinPath on their own.

class TakeNameTest : public SetPathTest {
protected:
    // ObexTakeName reads the headers the session has parsed, so parsing must come first. It starts
    // at 3, past the opcode and the two length bytes. The packet is copied into a member so that
    // its bytes outlive this call.
    ObexRefusal Take(const Bytes& packet, char16_t** name) {
        packet_ = packet;
        EXPECT_EQ(ObexParseHeaders(session, 3, packet_.data(), uint32_t(packet_.size())), ObexAccepted);
        return ObexTakeName(session, name);
    }
    Bytes packet_;
};

TEST_F(TakeNameTest, WithoutNameStoresNothing) {
    // A marker that is never dereferenced. Starting from null could not tell an untouched pointer
    // from one set to null.
    char16_t* name = reinterpret_cast<char16_t*>(0x1);
    EXPECT_EQ(Take(Packet(0x83), &name), ObexAccepted);
    EXPECT_EQ(name, reinterpret_cast<char16_t*>(0x1));
    EXPECT_TRUE(os.calls.empty());
}

// A NUL sent by the peer counts as a character: WithNul expects three units, and the engine's own
// NUL follows at index 3.
struct TakeCase {
    const char* what;
    Bytes packet;
    std::u16string units;  // the characters before the NUL the engine adds
};

class TakeNameTableTest : public TakeNameTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(TakeNameTableTest, ConvertsAndTerminates) {
    const char16_t* checked = nullptr;
    const char16_t* terminator = nullptr;
    os.nameCheck = [&](const char16_t* name, const char16_t* end) {
        checked = name;
        terminator = end;
        return int32_t(1);
    };
    char16_t* name = nullptr;
    // Stops the test on failure, since the lines below read through name.
    ASSERT_EQ(Take(GetParam().packet, &name), ObexAccepted);
    const std::u16string& units = GetParam().units;
    // Compared by length, because a plain conversion would stop at the peer's NUL and miss the
    // third unit of WithNul.
    EXPECT_EQ(std::u16string(name, units.size()), units);
    EXPECT_EQ(name[units.size()], 0);
    EXPECT_EQ(checked, name);
    // The check is given the position of the added NUL, so it sees a NUL inside the name as part
    // of it: name + 3 for WithNul, name + 2 for WithoutNul.
    EXPECT_EQ(terminator, name + units.size());
    // The caller owns a name that was taken and must free it.
    ObexFree(name);
}

// The explicit length 3 keeps the NUL in the expected string. NonAscii shows the wire order, high
// byte first: 00 E9 4E 2D becomes U+00E9 and U+4E2D.
INSTANTIATE_TEST_SUITE_P(
    Table, TakeNameTableTest,
    ::testing::Values(TakeCase{"WithNul", Packet(0x83).Text(0x01, u"ab"), std::u16string(u"ab\0", 3)},
                      TakeCase{"WithoutNul", Packet(0x83).Text(0x01, u"ab", false), u"ab"},
                      TakeCase{"Empty", Packet(0x83).Raw({0x01, 0x00, 0x03}), u""},
                      TakeCase{"NonAscii", Packet(0x83).Sized(0x01, {0x00, 0xE9, 0x4E, 0x2D}), u"\u00E9\u4E2D"}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.what); });

TEST_F(TakeNameTest, EmptyNameIsNotConverted) {
    bool converted = false;
    // This hook fails if called, so an accepted name already means that the conversion was
    // skipped.
    os.textFromWire = [&](const uint8_t*, uint32_t, char16_t*, uint32_t*) {
        converted = true;
        return OsStatus(OsFailed);
    };
    char16_t* name = nullptr;
    ASSERT_EQ(Take(Packet(0x83).Raw({0x01, 0x00, 0x03}), &name), ObexAccepted);
    EXPECT_FALSE(converted);
    EXPECT_EQ(name[0], 0);
    ObexFree(name);
}

// A name the server cannot convert or store is its own failure; one the
// check refuses is the peer's. The caller answers either.
TEST_F(TakeNameTest, FailuresReturnTheirAnswerAndStoreNothing) {
    char16_t* name = nullptr;
    // A marker that shows, at the end, that ObexTakeName itself wrote no response.
    session->response[0] = 0;
    EXPECT_EQ(Take(Packet(0x83).Sized(0x01, {0xD8, 0x00}), &name), ObexInternalError);
    ObexHeapFailAt(1);
    EXPECT_EQ(Take(Packet(0x83).Text(0x01, u"a"), &name), ObexInternalError);
    // Disarmed here so that the next refusal can come only from the name check.
    ObexHeapFailAt(0);
    os.nameCheck = [](const char16_t*, const char16_t*) { return int32_t(0); };
    EXPECT_EQ(Take(Packet(0x83).Text(0x01, u"a"), &name), ObexBadRequest);
    // name is not reset between the three calls, so this one check covers them all.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(session->response[0], 0);
}

struct JoinCase {
    const char16_t* folder;
    const char16_t* name;
    const char16_t* path;
};

class JoinPathTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, JoinsAsAFreshString) {
    char16_t* path = ObexJoinPath(GetParam().folder, GetParam().name);
    ASSERT_NE(path, nullptr);
    // Must hold even when nothing is appended, since callers free the result or hand it to a
    // session.
    EXPECT_NE(path, GetParam().folder);
    EXPECT_EQ(std::u16string(path), GetParam().path);
    ObexFree(path);
}

INSTANTIATE_TEST_SUITE_P(Table, JoinPathTest,
                         ::testing::Values(JoinCase{u"\\Docs\\", u"a.txt", u"\\Docs\\a.txt\\"},
                                           JoinCase{u"\\Docs\\", nullptr, u"\\Docs\\"},
                                           JoinCase{u"\\Docs\\", u"", u"\\Docs\\"},
                                           JoinCase{u"\\", u"x\\y", u"\\x\\y\\"}));

TEST(JoinPathNoMemoryTest, GivesNone) {
    ObexHeapFailAt(1);
    EXPECT_EQ(ObexJoinPath(u"\\", u"a"), nullptr);
    // The failure setting belongs to no session, so it is cleared here before other tests in the
    // process allocate.
    ObexHeapFailAt(0);
}

}  // namespace
