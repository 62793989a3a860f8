// PUT: storing across packets and deleting, against real files under the
// served root; disk-full writes, open and delete statuses, and allocation
// failures through a fake platform layer and the heap hook.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../osdep/process_limits.h"
#include "served_root.h"

namespace {

namespace fs = std::filesystem;

// Sends PUT requests through a session's packet handling and judges each by its answer bytes, the
// transfer state left behind, and what the storage then holds. One fixture runs over the real
// platform layer, so its tests look at the served folder itself. The other replaces the file calls
// with lambdas, so its tests choose the failures and compare the recorded calls. Packets build on
// session state: a Name sent in one packet serves the Body of a later one, so the order of steps
// matters.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The high bit of the opcode is the final bit, so callers pass 0x02 for a PUT that goes on and
// 0x82 for a final one. The Name is put in first, and the returned packet can be chained with
// Length and body headers behind it.
Packet Put(uint8_t opcode, std::u16string_view name) {
    return Packet(opcode).Text(0x01, name);
}

const Bytes Continue = Answer(ObexContinue);
const Bytes Success = Answer(ObexSuccess);

// One request of a case, what it is answered and the state after it.
struct Step {
    Bytes packet;
    Bytes response;
    TransferState state;
};

struct PutCase {
    const char* what;
    // Runs on an emptied root and a reset session. Cases with nothing to prepare or check still
    // pass an empty lambda, because calling a std::function that holds nothing throws.
    std::function<void(const fs::path& root)> before;
    std::vector<Step> steps;
    std::function<void(const fs::path& root)> after;
};

class PutRealTest : public RealRootTest {};

TEST_F(PutRealTest, StoresAndDeletes) {
    // What ends a store is the End of Body header (0x49), not the final bit: 0x82 with only a Body
    // (0x48) stays in PutWriting, and a later 0x02 with End of Body succeeds. A final PUT that has
    // a Name but no body header at all is a delete. No case sends CONNECT first.
    const PutCase cases[] = {
        {"delete a file", [](const fs::path& r) { WriteFile(r / "a.txt", Text("old")); },
         {{Put(0x82, u"a.txt"), Success, Idle}},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "a.txt")); }},
        {"delete an empty folder", [](const fs::path& r) { fs::create_directory(r / "E"); },
         {{Put(0x82, u"E"), Success, Idle}},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "E")); }},
        {"delete a folder with entries",
         [](const fs::path& r) {
             // One entry is enough to show that a delete does not work recursively: the request
             // must fail and x must survive.
             fs::create_directory(r / "F");
             WriteFile(r / "F" / "x", Text("x"));
         },
         {{Put(0x82, u"F"), Answer(ObexPreconditionFailed), Idle}},
         [](const fs::path& r) { EXPECT_TRUE(fs::exists(r / "F" / "x")); }},
        {"delete what does not exist", [](const fs::path&) {},
         {{Put(0x82, u"none"), Answer(ObexNotFound), Idle}}, [](const fs::path&) {}},
        {"final PUT without any header", [](const fs::path&) {},
         {{Packet(0x82), Answer(ObexBadRequest), Idle}}, [](const fs::path&) {}},
        {"Name and Length first, the Body creates the file", [](const fs::path&) {},
         {{Put(0x02, u"a.txt").FourByte(0xC3, 5), Continue, PutPending},
          {Packet(0x02).Sized(0x48, Text("abc")), Continue, PutWriting},
          {Packet(0x82).Sized(0x49, Text("de")), Success, Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a.txt"), Text("abcde")); }},
        {"a Name, then a final PUT without body deletes",
         [](const fs::path& r) { WriteFile(r / "a.txt", Text("old")); },
         {{Put(0x02, u"a.txt"), Continue, PutPending}, {Packet(0x82), Success, Idle}},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "a.txt")); }},
        {"an empty End of Body cuts an existing file",
         [](const fs::path& r) { WriteFile(r / "a.txt", Pattern(100)); },
         {{Put(0x82, u"a.txt").Sized(0x49, {}), Success, Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a.txt"), Bytes{}); }},
        {"a final PUT with only a Body goes on", [](const fs::path&) {},
         {{Put(0x82, u"a.txt").Sized(0x48, Text("xy")), Continue, PutWriting},
          {Packet(0x02).Sized(0x49, Text("z")), Success, Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a.txt"), Text("xyz")); }},
        {"Body and End of Body are stored in the order they stand", [](const fs::path&) {},
         {{Put(0x82, u"a.txt").Sized(0x49, Text("2")).Sized(0x48, Text("1")), Success, Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a.txt"), Text("21")); }},
        {"every Body of a packet is stored, in order", [](const fs::path&) {},
         {{Put(0x02, u"a.txt").Sized(0x48, Text("first-")).Sized(0x48, Text("second-")), Continue, PutWriting},
          {Packet(0x02).Sized(0x48, Text("3-")).Sized(0x48, {}).Sized(0x49, Text("end")).Sized(0x48, Text("!")),
           Success, Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a.txt"), Text("first-second-3-end!")); }},
        {"the Length neither limits nor checks", [](const fs::path&) {},
         {{Put(0x82, u"a.txt").FourByte(0xC3, 100).Sized(0x49, Pattern(10)), Success, Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a.txt"), Pattern(10)); }},
        {"a new Name while writing is ignored", [](const fs::path&) {},
         {{Put(0x02, u"a").Sized(0x48, Text("1")), Continue, PutWriting},
          {Put(0x02, u"b").Sized(0x48, Text("2")), Continue, PutWriting},
          {Packet(0x82).Sized(0x49, Text("3")), Success, Idle}},
         [](const fs::path& r) {
             // The three pieces all land in the file named first. The Name b in the second packet
             // neither redirects its Body nor creates a file.
             EXPECT_EQ(ReadFile(r / "a"), Text("123"));
             EXPECT_FALSE(fs::exists(r / "b"));
         }},
        {"no body header while writing ends the PUT", [](const fs::path&) {},
         {{Put(0x02, u"a").Sized(0x48, Text("1")), Continue, PutWriting},
          {Packet(0x02), Answer(ObexBadRequest), Idle},
          {Put(0x82, u"b").Sized(0x49, Text("x")), Success, Idle}},
         [](const fs::path& r) {
             // The piece "1" had already been answered with Continue, yet the name never appears,
             // because the PUT broke off before its End of Body. The PUT of b then shows that the
             // session is usable again at once.
             EXPECT_FALSE(fs::exists(r / "a"));
             EXPECT_EQ(ReadFile(r / "b"), Text("x"));
         }},
        {"ABORT after two Body packets stores nothing", [](const fs::path& r) { WriteFile(r / "a", Text("old")); },
         {{Put(0x02, u"a").Sized(0x48, Text("1")), Continue, PutWriting},
          {Packet(0x02).Sized(0x48, Text("2")), Continue, PutWriting},
          {Packet(0xFF), Success, Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a"), Text("old")); }},
        {"a new file cut by ABORT never appears", [](const fs::path&) {},
         {{Put(0x02, u"new.txt").Sized(0x48, Text("1")), Continue, PutWriting}, {Packet(0xFF), Success, Idle}},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "new.txt")); }},
        {"body data without any Name", [](const fs::path&) {},
         {{Packet(0x02).Sized(0x48, Text("x")), Answer(ObexBadRequest), Idle}}, [](const fs::path&) {}},
        {"a malformed header ends the transfer", [](const fs::path&) {},
         {{Put(0x02, u"a").Sized(0x48, Text("1")), Continue, PutWriting},
          {Packet(0x02).Raw({0x48, 0x00, 0x02}), Answer(ObexBadRequest), Idle}},
         [](const fs::path& r) { EXPECT_FALSE(fs::exists(r / "a")); }},
        {"a foreign Connection Id ends the transfer", [](const fs::path& r) { WriteFile(r / "a", Text("old")); },
         {{Put(0x02, u"a").Sized(0x48, Text("1")), Continue, PutWriting},
          {Packet(0x02).FourByte(0xCB, 101).Sized(0x48, Text("2")), Answer(ObexServiceUnavailable), Idle},
          {Packet(0x02).Sized(0x48, Text("3")), Answer(ObexBadRequest), Idle}},
         [](const fs::path& r) { EXPECT_EQ(ReadFile(r / "a"), Text("old")); }},
        {"a PUT that names a folder", [](const fs::path& r) { fs::create_directory(r / "D"); },
         {{Put(0x82, u"D").Sized(0x49, Text("x")), Answer(ObexUnauthorized), Idle}},
         [](const fs::path& r) { EXPECT_TRUE(fs::is_directory(r / "D")); }},
        // A Name that holds nothing, or only its NUL, names nothing: as no Name.
        {"a delete with an empty Name at the root", [](const fs::path&) {},
         {{Packet(0x82).Sized(0x01, {}), Answer(ObexBadRequest), Idle}},
         [](const fs::path& r) { EXPECT_TRUE(fs::is_directory(r)); }},
        {"a delete with an empty Name keeps the empty current folder",
         [](const fs::path& r) { fs::create_directory(r / "E"); },
         {{SetPathPacket(0x02).Text(0x01, u"E"), Success, Idle},
          {Put(0x82, u""), Answer(ObexBadRequest), Idle},
          {Packet(0x82).Sized(0x01, {}), Answer(ObexBadRequest), Idle}},
         [](const fs::path& r) { EXPECT_TRUE(fs::is_directory(r / "E")); }},
        {"a PUT with an empty Name stores nothing", [](const fs::path& r) { fs::create_directory(r / "E"); },
         {{SetPathPacket(0x02).Text(0x01, u"E"), Success, Idle},
          {Put(0x82, u"").Sized(0x49, Text("x")), Answer(ObexBadRequest), Idle},
          {Packet(0x02).Sized(0x01, {}).Sized(0x48, Text("x")), Answer(ObexBadRequest), Idle}},
         [](const fs::path& r) { EXPECT_TRUE(fs::is_empty(r / "E")); }},
        {"a replaced file keeps its permission bits",
         [](const fs::path& r) {
             WriteFile(r / "m.sh", Text("old"));
             // 0750 has execute bits, which a plainly created file does not get, so the later
             // check cannot pass by chance.
             fs::permissions(r / "m.sh", fs::perms(0750));
         },
         {{Put(0x82, u"m.sh").Sized(0x49, Text("new")), Success, Idle}},
         [](const fs::path& r) {
             // The content is checked together with the mode, since an untouched old file would
             // have kept its permission bits too.
             EXPECT_EQ(ReadFile(r / "m.sh"), Text("new"));
             EXPECT_EQ(fs::status(r / "m.sh").permissions(), fs::perms(0750));
         }},
        {"a name of the hidden temporaries is refused", [](const fs::path&) {},
         {{Put(0x82, u".fvo-partial-1-0").Sized(0x49, Text("x")), Answer(ObexBadRequest), Idle}},
         [](const fs::path& r) { EXPECT_TRUE(fs::is_empty(r)); }},
    };
    for (const PutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp empties the root only once per test, while all cases of this table share that one
        // test.
        ServedRoot::Get().Clear();
        // The reset must also bring the current folder back to the root: the SETPATH cases leave
        // it in E, and the case after them expects m.sh directly beneath the root.
        ObexSessionReset(session);
        c.before(Root());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // EXPECT rather than ASSERT, so that a wrong answer still lets the remaining steps and
            // the check of the files run and report.
            EXPECT_TRUE(BytesEqual(c.steps[i].response, Send(c.steps[i].packet)));
            EXPECT_EQ(session->transferState, c.steps[i].state);
        }
        c.after(Root());
        // Counted for every case, whether it stored, deleted, failed or was aborted, and in
        // subfolders too, where the SETPATH cases would leave theirs.
        EXPECT_EQ(Temporaries(), 0u);
    }
}

TEST_F(PutRealTest, PutDuringGetEndsTheGet) {
    WriteFile(Root() / "g.txt", Pattern(10));
    Connect(255);
    // The opening answer carries only the Length, 10, and no data. The GET is therefore still open
    // when the PUT arrives, although the whole file would fit into one packet.
    ASSERT_TRUE(BytesEqual({0x90, 0x00, 0x08, 0xC3, 0x00, 0x00, 0x00, 0x0A}, Send(Packet(0x83).Text(0x01, u"g.txt"))));
    // The PUT is refused and the GET does not survive it either: the state returns to Idle and the
    // file handle is gone.
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Put(0x82, u"x").Sized(0x49, Text("x")))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
    EXPECT_FALSE(fs::exists(Root() / "x"));
}

// A replacing PUT cut in every way a real disk or peer cuts it: the name
// keeps its old bytes, and the folder holds nothing else afterwards.
TEST_F(PutRealTest, ACutReplaceLeavesTheOldFile) {
    // The sizes fit together: two pieces make 32000 bytes, within the 40000 allowed below, and a
    // third would reach 48000. The old file is longer than all of them and has another seed, so
    // truncating or overwriting it in place would show.
    const Bytes old = Pattern(50000, 1);
    const Bytes piece = Pattern(16000, 2);
    struct Cut {
        const char* what;
        std::function<void()> cut;  // after two Body packets
        Bytes response;                         // of the packet that cuts, if one does
    };
    const Cut cuts[] = {
        {"ABORT", [this] { Send(Packet(0xFF)); }, Success},
        {"DISCONNECT", [this] { Send(Packet(0x81)); }, Success},
        {"a GET", [this] { Send(Packet(0x83).Text(0x01, u"doc.txt")); }, Answer(ObexBadRequest)},
        {"the session destroyed",
         [this] {
             // The session goes away in the middle of the transfer, without ABORT or DISCONNECT. A
             // new one must take its place in the same variable, because the checks after the cut
             // and the next round's Connect use it.
             ObexSessionDestroy(session);
             // SessionTest::Root is spelled out because RealRootTest has a Root() of its own that
             // hides it. A failed ASSERT here leaves only the lambda, not the test.
             ASSERT_EQ(ObexSessionCreate(&session, SessionTest::Root, 16384), OsOk);
         },
         {}},
        {"a write beyond the disk's room",
         [this, piece] {
             // The limit lives only for this one Send, after 32000 bytes have been accepted. It
             // must be gone before the next round writes the 50000 bytes of doc.txt.
             FileSizeLimited full(40000);
             Send(Packet(0x02).Sized(0x48, piece));
         },
         Answer(ObexInternalError)},
        {"an End of Body beyond the disk's room",
         [this, piece] {
             FileSizeLimited full(40000);
             Send(Packet(0x82).Sized(0x49, piece));
         },
         Answer(ObexInternalError)},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        WriteFile(Root() / "doc.txt", old);
        Connect(16384);
        ASSERT_TRUE(BytesEqual(Continue, Send(Put(0x02, u"doc.txt").Sized(0x48, piece))));
        ASSERT_TRUE(BytesEqual(Continue, Send(Packet(0x02).Sized(0x48, piece))));
        c.cut();
        // Destroying the session sends no packet, so last would still hold the Continue of the
        // second Body; the empty response skips the comparison.
        if (!c.response.empty()) {
            EXPECT_TRUE(BytesEqual(c.response, last));
        }
        EXPECT_EQ(session->transferState, Idle);
        EXPECT_TRUE(ReadFile(Root() / "doc.txt") == old) << "the old file, whole";
        // Entries lists hidden names as well, so a temporary left by the cut would appear as a
        // second entry.
        EXPECT_EQ(Entries(), std::set<std::string>{"doc.txt"});
    }
}

// Two sessions replace one name at once: the file is one of the two, whole,
// and a GET in a third that began before reads the old file to its end.
TEST_F(PutRealTest, RivalReplacesAndAReaderSeeWholeFiles) {
    const Bytes old = Pattern(40000, 1);
    WriteFile(Root() / "doc.txt", old);
    ObexSession* rival = nullptr;
    ObexSession* reader = nullptr;
    ASSERT_EQ(ObexSessionCreate(&rival, SessionTest::Root, 16384), OsOk);
    ASSERT_EQ(ObexSessionCreate(&reader, SessionTest::Root, 16384), OsOk);
    // Send serves the fixture's own session, so the two others need a sender of their own. It
    // returns a copy, which stays valid whatever the next request does to the response buffer.
    auto SendOn = [](ObexSession* on, const Bytes& packet) {
        const uint8_t* response = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ObexHandleRequest(on, packet.data(), uint32_t(packet.size()), &response, &length), OsOk);
        return Bytes(response, response + length);
    };
    Connect(16384);
    ASSERT_EQ(SendOn(rival, ConnectPacket())[0], ObexSuccess);
    ASSERT_EQ(SendOn(reader, ConnectPacket())[0], ObexSuccess);

    ASSERT_TRUE(BytesEqual(LengthAnswer(40000), SendOn(reader, Packet(0x83).Text(0x01, u"doc.txt"))));
    Bytes read;
    // The first data is fetched before either PUT begins, so the reader is already in the middle
    // of the old file. The 6 bytes skipped are the response code, the packet length and the header
    // of the Body.
    Bytes answer = SendOn(reader, Packet(0x83));
    read.insert(read.end(), answer.begin() + 6, answer.end());

    // Both the lengths and the seeds differ from each other and from the old file, so a mixture of
    // two contents cannot compare equal to any of them.
    const Bytes mine = Pattern(30000, 3);
    const Bytes theirs = Pattern(20000, 4);
    ASSERT_TRUE(BytesEqual(Continue, Send(Put(0x02, u"doc.txt").Sized(0x48, Bytes(mine.begin(), mine.begin() + 15000)))));
    // The two PUTs overlap: mine is opened first, the rival opens and finishes in between, and
    // mine finishes last. Each must collect its bytes apart from the other, or one End of Body
    // would publish pieces of both.
    ASSERT_TRUE(BytesEqual(Continue, SendOn(rival, Put(0x02, u"doc.txt").Sized(0x48, Bytes(theirs.begin(), theirs.begin() + 10000)))));
    ASSERT_TRUE(BytesEqual(Success, SendOn(rival, Packet(0x82).Sized(0x49, Bytes(theirs.begin() + 10000, theirs.end())))));
    EXPECT_TRUE(ReadFile(Root() / "doc.txt") == theirs);
    ASSERT_TRUE(BytesEqual(Success, Send(Packet(0x82).Sized(0x49, Bytes(mine.begin() + 15000, mine.end())))));
    EXPECT_TRUE(ReadFile(Root() / "doc.txt") == mine) << "the last commit wins whole";

    // The condition stores each answer before testing it, so after the loop answer holds the one
    // that ended the GET. The bound of 10 keeps a reader that never finishes from hanging the
    // test.
    for (int i = 0; i < 10 && (answer = SendOn(reader, Packet(0x83)))[0] == ObexContinue; i++)
        read.insert(read.end(), answer.begin() + 6, answer.end());
    EXPECT_TRUE(BytesEqual(EndAnswer, answer));
    // By now the name has been replaced twice; the GET must go on reading the file it opened, not
    // look the name up again.
    EXPECT_TRUE(read == old) << "the reader's file, whole";
    EXPECT_EQ(Entries(), std::set<std::string>{"doc.txt"});
    ObexSessionDestroy(rival);
    ObexSessionDestroy(reader);
}

// The platform layer faked: writes that fall short, every open and delete
// status, names refused, and memory exhausted at every allocation.
class PutFaultTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The handlers replaced here do not log anything; the entries the tests compare come from
        // FakeOs itself. Checking the mode makes every store prove that it asks for a replacing
        // open.
        os.fileOpen = [](void*, const char16_t*, uint32_t mode, OsFile** file) {
            EXPECT_EQ(mode, uint32_t(OpenReplace));
            *file = reinterpret_cast<OsFile*>(&fileToken);
            return OsStatus(OsOk);
        };
        os.fileWrite = [this](OsFile* file, const void* data, uint32_t n, uint32_t* count) {
            EXPECT_EQ(file, reinterpret_cast<OsFile*>(&fileToken));
            // A piece is taken whole or not at all. With room 6 and "1234" written, four more
            // bytes would make 8, so the call fails, written stays "1234" and the count is left
            // unset.
            if (written.size() + n > room)
                return OsStatus(writeFailure);
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            written.insert(written.end(), bytes, bytes + n);
            *count = n;
            return OsStatus(OsOk);
        };
    }

    // Holds after success as well as failure: an ended transfer keeps neither its name nor its
    // file handle.
    void ExpectIdle() {
        EXPECT_EQ(session->transferState, Idle);
        EXPECT_EQ(session->objectName, nullptr);
        EXPECT_EQ(session->objectHandle, nullptr);
    }

    void Connect16384() { ASSERT_EQ(Send(ConnectPacket(16384))[0], ObexSuccess); }

    FakeOs os;
    Bytes written;
    // At SIZE_MAX no write can exceed the room, so the disk is endless until a test lowers it.
    size_t room = SIZE_MAX;  // bytes the disk takes
    OsStatus writeFailure = OsBadArgument;
    // Only its address matters: a recognisable, non-null handle. Being static, it can be used by
    // the fileOpen lambda, which captures nothing.
    inline static int fileToken = 0;
};

// The replacement is discarded (closed, never committed): the name keeps its file.
TEST_F(PutFaultTest, WriteThatFallsShortDiscardsTheFile) {
    for (OsStatus failure : {OsBadArgument, OsDiskFull}) {
        SCOPED_TRACE(failure);
        written.clear();
        os.calls.clear();
        room = 6;
        writeFailure = failure;
        EXPECT_TRUE(BytesEqual(Continue, Send(Put(0x02, u"a").Sized(0x48, Text("1234")))));
        EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), Send(Packet(0x02).Sized(0x48, Text("5678")))));
        ExpectIdle();
        EXPECT_EQ(written, Text("1234"));
        // Writes do not appear in this list; written shows them. The path arrives as \a\, with a
        // separator at both ends.
        EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck a", "fileOpen \\a\\", "fileClose"}));

        // The next PUT starts afresh; an End of Body that does not fit fails too.
        os.calls.clear();
        // written still holds "1234", so 7 more bytes make 11 against a room of 6; even alone they
        // would not fit. The file is opened before the write fails, hence the close.
        EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), Send(Put(0x82, u"b").Sized(0x49, Text("1234567")))));
        ExpectIdle();
        EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck b", "fileOpen \\b\\", "fileClose"}));
    }
}

// Data that cannot be flushed, synced or moved into place is a failed PUT;
// the commit has released the handle, nothing closes it again.
TEST_F(PutFaultTest, CommitThatFailsIsNotSuccess) {
    for (OsStatus failure : {OsDiskFull, OsFailed, OsBadArgument}) {
        SCOPED_TRACE(failure);
        os.calls.clear();
        os.fileCommit = [failure](OsFile*) { return failure; };
        // The room is unlimited here, so the write takes all four bytes and only the commit can
        // fail. Success may therefore not be answered before the commit has returned.
        EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), Send(Put(0x82, u"a").Sized(0x49, Text("1234")))));
        ExpectIdle();
        EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck a", "fileOpen \\a\\", "fileCommit"}));
    }
}

TEST_F(PutFaultTest, OpenStatusesAnswer) {
    // Only a missing path and a denied access have answers of their own; the other four statuses
    // become Internal Server Error.
    const std::pair<OsStatus, uint8_t> table[] = {
        {OsNotFound, ObexNotFound},      {OsAccessDenied, ObexUnauthorized}, {OsNoMemory, ObexInternalError},
        {OsDiskFull, ObexInternalError}, {OsBadArgument, ObexInternalError}, {OsFailed, ObexInternalError},
    };
    for (auto [status, code] : table) {
        SCOPED_TRACE(status);
        os.calls.clear();
        // The handle is left unset, and the call list below must end with fileOpen: a failed open
        // leaves nothing to close.
        os.fileOpen = [status](void*, const char16_t*, uint32_t, OsFile**) { return status; };
        EXPECT_TRUE(BytesEqual(Answer(code), Send(Put(0x02, u"a").Sized(0x48, Text("1")))));
        ExpectIdle();
        EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck a", "fileOpen \\a\\"}));
    }
}

TEST_F(PutFaultTest, DeleteStatusesAnswer) {
    struct Row {
        OsStatus deleted;
        OsStatus removed;  // asked only when the delete answers AccessDenied
        uint8_t code;
    };
    // In the first four rows the second status contradicts the expected answer, so consulting it
    // would show. For example, a failed delete must answer Unauthorized even though removing the
    // folder would have succeeded. Note that OsFailed means Unauthorized here but Internal Server
    // Error when opening.
    const Row table[] = {
        {OsOk, OsFailed, ObexSuccess},
        {OsNotFound, OsFailed, ObexNotFound},
        {OsFailed, OsOk, ObexUnauthorized},
        {OsNotEmpty, OsOk, ObexPreconditionFailed},
        {OsAccessDenied, OsOk, ObexSuccess},
        {OsAccessDenied, OsNotEmpty, ObexPreconditionFailed},
        {OsAccessDenied, OsNotFound, ObexNotFound},
        {OsAccessDenied, OsAccessDenied, ObexUnauthorized},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(::testing::Message() << row.deleted << " " << row.removed);
        os.calls.clear();
        os.fileDelete = [&row](const char16_t*) { return row.deleted; };
        os.folderRemove = [&row](const char16_t*) { return row.removed; };
        EXPECT_TRUE(BytesEqual(Answer(row.code), Send(Put(0x82, u"x"))));
        ExpectIdle();
        std::vector<std::string> calls = {"nameCheck x", "fileDelete \\x\\"};
        // A folder is tried only after the file delete was denied; any other status settles the
        // request with a single call.
        if (row.deleted == OsAccessDenied)
            calls.push_back("folderRemove \\x\\");
        EXPECT_EQ(os.calls, calls);
    }
}

TEST_F(PutFaultTest, NamesThatCannotBeTaken) {
    os.nameCheck = [](const char16_t*, const char16_t*) { return int32_t(0); };
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Put(0x82, u"refused").Sized(0x49, Text("x")))));
    ExpectIdle();
    os.nameCheck = [](const char16_t*, const char16_t*) { return int32_t(1); };
    // \xD800 is a high surrogate with no low half after it, so the name is not valid UTF-16. The
    // check now accepts every name, so this answer cannot come from a refusal.
    EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), Send(Put(0x82, u"a\xD800").Sized(0x49, Text("x")))));
    ExpectIdle();
    // Two requests but a single entry: neither one got as far as opening a file.
    EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck refused"}));
}

// More than 4 GiB arrive, announced by a Length that wraps: every byte is
// written, in order, and the file is committed. The disk is faked here only
// so that the test need not hold 4 GiB.
TEST_F(PutFaultTest, MoreThan4GiBAreStoredWhole) {
    // The total is 4295067296, which wraps to 100000 as a 32-bit Length. Any use of that Length or
    // of a 32-bit byte count as a limit would cut the file.
    constexpr uint64_t total = (uint64_t(1) << 32) + 100000;
    // 16378 bytes: the largest packet less 3 for opcode and packet length and 3 for the header of
    // the Body.
    constexpr uint32_t body = 16384 - 3 - 3;
    uint64_t received = 0;
    bool inOrder = true;
    os.fileWrite = [&](OsFile*, const void* data, uint32_t n, uint32_t* count) {
        // Each piece starts with the offset it was sent from.
        uint64_t offset = 0;
        // This relies on each Body arriving in one write and holding at least the 8 bytes of the
        // offset. A lost, repeated or swapped piece then breaks the comparison with received.
        std::memcpy(&offset, data, sizeof offset);
        inOrder = inOrder && offset == received;
        received += n;
        *count = n;
        return OsStatus(OsOk);
    };
    Connect16384();
    ASSERT_TRUE(BytesEqual(Continue, Send(Put(0x02, u"big.bin").FourByte(0xC3, uint32_t(total)))));
    Bytes packet = Packet(0x02).Sized(0x48, Bytes(body, 0x5A));
    uint64_t sent = 0;
    const uint8_t* response = nullptr;
    uint32_t length = 0;
    while (total - sent > body) {
        // One packet is reused for all pieces and only its offset is patched, just behind the 6
        // bytes of packet and Body headers.
        std::memcpy(packet.data() + 6, &sent, sizeof sent);
        ObexHandleRequest(session, packet.data(), uint32_t(packet.size()), &response, &length);
        if (response[0] != ObexContinue)
            break;
        sent += body;
    }
    // The loop sends 262246 full pieces and leaves 2308 bytes for the End of Body. This equality
    // needs a remainder other than zero: if body divided total evenly, the loop would stop one
    // full piece earlier. An early break also ends up here.
    ASSERT_EQ(sent, total - total % body) << "every piece answered Continue";
    Bytes rest(total - sent, 0x5A);
    std::memcpy(rest.data(), &sent, sizeof sent);
    EXPECT_TRUE(BytesEqual(Success, Send(Packet(0x82).Sized(0x49, rest))));
    EXPECT_EQ(received, total);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(os.calls.back(), "fileCommit");
}

// Memory runs out at each allocation in turn: the name, then the path. Each
// ends the transfer with Internal Server Error and touches no file.
TEST_F(PutFaultTest, AllocationFailureForEveryNameAndPath) {
    const std::pair<const char*, Bytes> requests[] = {
        {"store", Put(0x82, u"a.txt").Sized(0x49, Text("data"))},
        {"delete", Put(0x82, u"a.txt")},
    };
    os.fileDelete = [](const char16_t*) { return OsStatus(OsOk); };
    for (const auto& [what, packet] : requests) {
        SCOPED_TRACE(what);
        unsigned failures = 0;
        // The loop has no bound of its own; it ends once a request makes fewer allocations than k,
        // so the armed failure was never reached. With two allocations, k = 1 and 2 fail, and k =
        // 3 counts 2 and must succeed.
        for (unsigned k = 1;; ++k) {
            os.calls.clear();
            written.clear();
            ObexHeapFailAt(k);
            const Bytes& response = Send(packet);
            // Read before the hook is disarmed, so that the count belongs to this request. A
            // failed attempt has to count too, or k = 1 would look like a run without failure.
            unsigned made = ObexHeapCount();
            ObexHeapFailAt(0);
            if (made < k) {
                EXPECT_TRUE(BytesEqual(Success, response));
                break;
            }
            ++failures;
            EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), response)) << k;
            ExpectIdle();
            // rfind with position 0 tests for a prefix. The name check may come before the failed
            // allocation; opening or deleting may not.
            for (const std::string& call : os.calls)
                EXPECT_EQ(call.rfind("nameCheck", 0), 0u) << "no file call after a failed allocation: " << call;
        }
        // Pins the number of allocations per request. A change that adds or drops one must adjust
        // this, and a new one is then covered by the loop as well.
        EXPECT_EQ(failures, 2u) << "the name and the path";
    }
}

}  // namespace
