// GET: files and listings sent across packets, against real files under the
// served root; short reads, open and size statuses and allocation failures
// through a fake platform layer and the heap hook.
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "../osdep/fresh_process.h"
#include "../osdep/process_limits.h"
#include "served_root.h"

namespace {

namespace fs = std::filesystem;

// Opcode 0x83 is a final GET, which is answered with the object; 0x03 only hands in headers. No
// Connection Id is added, unlike in the exchange tests.
Packet Get(uint8_t opcode, std::u16string_view name) {
    return Packet(opcode).Text(0x01, name);
}

class GetRealTest : public RealRootTest {};

TEST_F(GetRealTest, FileOf1000BytesAtMaxPacket255) {
    const Bytes data = Pattern(1000);
    WriteFile(Root() / "f.bin", data);
    Connect(255);

    // The first answer gives the size alone, 0x3E8 for 1000, and no data.
    EXPECT_TRUE(BytesEqual({0x90, 0x00, 0x08, 0xC3, 0x00, 0x00, 0x03, 0xE8}, Send(Get(0x83, u"f.bin"))));
    EXPECT_EQ(session->transferState, GetSending);
    // A piece holds 249 bytes, 255 less three for the packet and three for the Body header. Four
    // full pieces make 996 and a fifth brings the last 4.
    for (size_t at = 0; at < 1000; at += 249) {
        SCOPED_TRACE(at);
        size_t n = std::min<size_t>(249, 1000 - at);
        EXPECT_TRUE(BytesEqual(DataAnswer(data.data() + at, n), Send(Packet(0x83))));
    }
    // The end comes in an answer of its own, with an End of Body header of length 3 and so without
    // data, even though the fifth piece had room to spare.
    EXPECT_TRUE(BytesEqual({0xA0, 0x00, 0x06, 0x49, 0x00, 0x03}, Send(Packet(0x83))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
}

TEST_F(GetRealTest, SizesAroundOnePiece) {
    for (uint16_t maxPacket : {255, 16384}) {
        // With 255 these are 0, 248, 249, 250 and 747 bytes: nothing, one short of a piece,
        // exactly one, one over, and three full pieces. Exact multiples are where an extra empty
        // piece or a lost last one would show.
        for (uint32_t size : {0u, maxPacket - 7u, maxPacket - 6u, maxPacket - 5u, 3u * (maxPacket - 6u)}) {
            SCOPED_TRACE(::testing::Message() << maxPacket << " " << size);
            // The seed follows the size, so bytes left over from the previous round's file would
            // not match. Each round also sends a new CONNECT without a DISCONNECT, and the new
            // packet size must apply.
            const Bytes data = Pattern(size, uint8_t(size));
            WriteFile(Root() / "f.bin", data);
            Connect(maxPacket);
            EXPECT_TRUE(BytesEqual(LengthAnswer(size), Send(Get(0x83, u"f.bin"))));
            EXPECT_EQ(Receive(size), data);
            EXPECT_TRUE(BytesEqual(EndAnswer, last));
        }
    }
}

TEST_F(GetRealTest, HeadersGatheredBeforeTheFinalPacket) {
    // Different lengths and contents tell which of the two names was opened.
    WriteFile(Root() / "a", Bytes{'A'});
    WriteFile(Root() / "b", Bytes{'B', 'B'});
    Connect(255);

    // The first Name counts; the final packet without headers opens it.
    EXPECT_TRUE(BytesEqual(Answer(ObexContinue), Send(Get(0x03, u"a"))));
    EXPECT_EQ(session->transferState, GetPending);
    // Nothing is opened while headers are still gathered, so an error in opening can appear only
    // at the final packet.
    EXPECT_EQ(session->objectHandle, nullptr);
    EXPECT_TRUE(BytesEqual(Answer(ObexContinue), Send(Get(0x03, u"b"))));
    EXPECT_TRUE(BytesEqual(LengthAnswer(1), Send(Packet(0x83))));
    EXPECT_EQ(Receive(1), Bytes{'A'});

    // The finished transfer dropped its Name; were it kept, "a" would win again by the rule of the
    // first Name.
    EXPECT_TRUE(BytesEqual(LengthAnswer(2), Send(Get(0x83, u"b"))));
    EXPECT_EQ(Receive(2), (Bytes{'B', 'B'}));
}

TEST_F(GetRealTest, RefusedGets) {
    fs::create_directory(Root() / "D");
    const Bytes wrongType(ListingType.begin(), ListingType.end() - 1);  // without its NUL
    struct Row {
        const char* what;
        Bytes packet;
        Bytes response;
    };
    // The code follows the status that the failing step reports. A missing file gives Unauthorized
    // here, while GetFaultTest gets NotFound by letting the open report OsNotFound.
    const Row rows[] = {
        {"no Name, no Type", Packet(0x83), Answer(ObexNotFound)},
        {"a Type without its NUL is a file GET", Packet(0x83).Sized(0x42, wrongType), Answer(ObexNotFound)},
        {"a missing file cannot be opened", Get(0x83, u"none"), Answer(ObexUnauthorized)},
        {"a folder is not a file", Get(0x83, u"D"), Answer(ObexUnauthorized)},
        {"a listing of a missing folder", Get(0x83, u"none").Sized(0x42, ListingType), Answer(ObexInternalError)},
    };
    // One session serves all rows, so each refusal must also leave nothing behind that would
    // change the answer to the next.
    Connect(255);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(BytesEqual(row.response, Send(row.packet)));
        EXPECT_EQ(session->transferState, Idle);
        EXPECT_EQ(session->objectHandle, nullptr);
    }
}

// Sending asks for no write access: a file nobody may write is sent.
TEST_F(GetRealTest, ReadOnlyFileIsSent) {
    const Bytes data = Pattern(20000);
    WriteFile(Root() / "locked.bin", data);
    // Mode 0444 takes write permission from the owner too, so an open that asked for it would be
    // refused to an ordinary user.
    fs::permissions(Root() / "locked.bin", fs::perms(0444));
    Connect(16384);
    // Declared after the file is written and the session connected, and in scope until the last
    // piece has arrived.
    PermissionsEnforced enforced;
    EXPECT_TRUE(BytesEqual(LengthAnswer(20000), Send(Get(0x83, u"locked.bin"))));
    EXPECT_EQ(Receive(20000), data);
    EXPECT_TRUE(BytesEqual(EndAnswer, last));
}

// A file of 3 GiB has its Length; one of 5 GiB, which 32 bits cannot
// hold, has none, and every byte of it is sent, the last ones at their
// place. The files are sparse, with a pattern in their last piece, on a
// tmpfs of a mount namespace of their own, which reads holes without filling
// the page cache with 5 GiB of zeros as a disk's file system would. It is
// mounted before the platform layer first opens the root, in a process of
// its own.
TEST_F(GetRealTest, FilesAbove2GiBAreSentWhole) {
    // The namespace change below holds for the whole process and cannot be left to affect other
    // tests, so the body runs only where this returns true.
    if (!InFreshProcess())
        return;
    const fs::path big = Root() / "big";
    fs::create_directory(big);
    // The order matters: first a mount namespace of its own, then private propagation for the
    // whole tree, so that the tmpfs mounted last does not spread to the system's other namespaces.
    // These calls need privileges, and the first to fail skips the test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("fvtest", big.c_str(), "tmpfs", 0, "size=8g") != 0)
        GTEST_SKIP() << "no private tmpfs here";
    // A destructor also runs when an ASSERT returns early. MNT_DETACH takes the mount away even
    // while a file on it is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{big};
    // Sent before CONNECT, which must leave the current folder as it is, since the names below are
    // looked up in \big\.
    ASSERT_EQ(Send(SetPathPacket(0x02).Text(0x01, u"big"))[0], ObexSuccess);
    Connect(16384);
    const uint32_t body = 16384 - 6;
    // Widened before the shift, as 3 << 30 overflows an int. The result, 0xC0000000, fits 32
    // unsigned bits but not 31, so a signed size on the way would come out negative.
    const uint64_t threeGiB = uint64_t(3) << 30;
    WriteFile(big / "three.bin", {});
    fs::resize_file(big / "three.bin", threeGiB);
    EXPECT_TRUE(BytesEqual(LengthAnswer(uint32_t(threeGiB)), Send(Get(0x83, u"three.bin"))));
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Packet(0xFF))));

    // Cut to 32 bits this would be 1 GiB + 12345, a plausible but wrong Length.
    const uint64_t size = (uint64_t(5) << 30) + 12345;
    const Bytes tail = Pattern(3 * body, 7);
    WriteFile(big / "five.bin", {});
    fs::resize_file(big / "five.bin", size);
    int fd = open((big / "five.bin").c_str(), O_WRONLY);
    // Written so that it ends exactly at the end of the file: the size stays the same and
    // everything before it remains a hole.
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(size - tail.size())), ssize_t(tail.size()));
    close(fd);

    EXPECT_TRUE(BytesEqual(Answer(ObexContinue), Send(Get(0x83, u"five.bin")))) << "no Length header";
    const Bytes request = Packet(0x83);
    Bytes window;  // the last bytes received
    uint64_t received = 0;
    bool piecesFull = true;
    const uint8_t* response = nullptr;
    uint32_t length = 0;
    // Sized to fit: 327800 full pieces, one of 13065 bytes and the closing answer make 327802
    // rounds. A transfer that never ended would leave the loop too and fail the comparison with
    // EndAnswer.
    for (uint64_t i = 0; i <= size / body + 1; i++) {
        ObexHandleRequest(session, request.data(), uint32_t(request.size()), &response, &length);
        if (response[0] != ObexContinue)
            break;
        uint32_t piece = length - 6;
        // A short piece is accepted only if it completes the file.
        piecesFull = piecesFull && (piece == body || received + piece == size);
        received += piece;
        // Collects once less than twice the tail remains. That begins well before the tail and
        // holds little more than 100 KB in memory instead of 5 GiB.
        if (size - received < 2 * tail.size()) {
            window.insert(window.end(), response + 6, response + length);
        }
    }
    EXPECT_TRUE(BytesEqual(EndAnswer, response, length));
    EXPECT_EQ(received, size);
    EXPECT_TRUE(piecesFull) << "every piece fills the packet but the last";
    // Must hold before the next line steps back from the end of the window by the length of the
    // tail.
    ASSERT_GE(window.size(), tail.size());
    EXPECT_TRUE(Bytes(window.end() - long(tail.size()), window.end()) == tail) << "the last bytes at their place";
    EXPECT_EQ(session->transferState, Idle);
}

TEST_F(GetRealTest, GetBeforeConnectHasNoRoom) {
    WriteFile(Root() / "a", Pattern(10));
    // The file exists and could be opened, but no packet size has been agreed yet, so the answer
    // is BadRequest and no handle stays open.
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Get(0x83, u"a"))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
}

TEST_F(GetRealTest, NonFinalGetWhileSendingEndsIt) {
    WriteFile(Root() / "a", Pattern(600));
    Connect(255);
    EXPECT_TRUE(BytesEqual(LengthAnswer(600), Send(Get(0x83, u"a"))));
    EXPECT_EQ(Send(Packet(0x83))[0], ObexContinue);
    // 600 bytes need three pieces and one has gone out, so this packet arrives in the middle. It
    // is refused and ends the transfer rather than restarting it.
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Get(0x03, u"a"))));
    EXPECT_EQ(session->transferState, Idle);

    EXPECT_TRUE(BytesEqual(LengthAnswer(600), Send(Get(0x83, u"a"))));
    EXPECT_EQ(Receive(600), Pattern(600)) << "a new transfer from the first byte";
}

TEST_F(GetRealTest, AbortWhileSending) {
    WriteFile(Root() / "a", Pattern(600));
    Connect(255);
    EXPECT_TRUE(BytesEqual(LengthAnswer(600), Send(Get(0x83, u"a"))));
    EXPECT_EQ(Send(Packet(0x83))[0], ObexContinue);
    EXPECT_TRUE(BytesEqual(Answer(ObexSuccess), Send(Packet(0xFF))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
    EXPECT_TRUE(BytesEqual(Answer(ObexNotFound), Send(Packet(0x83)))) << "the old Name is gone";
}

TEST_F(GetRealTest, GetDuringPutEndsThePut) {
    WriteFile(Root() / "p", Bytes{9});
    Connect(255);
    EXPECT_EQ(Send(Packet(0x02).Text(0x01, u"p").Sized(0x48, Bytes{1, 2, 3}))[0], ObexContinue);
    // The GET is not served, although p exists: it ends the open PUT and is itself refused, so the
    // client has to ask again.
    EXPECT_TRUE(BytesEqual(Answer(ObexBadRequest), Send(Get(0x83, u"p"))));
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
    EXPECT_EQ(ReadFile(Root() / "p"), (Bytes{9})) << "the PUT that was cut changed nothing";
    EXPECT_EQ(Entries(), std::set<std::string>{"p"});
}

TEST_F(GetRealTest, FileTruncatedDuringTheGet) {
    WriteFile(Root() / "t", Pattern(100000));
    Connect(255);
    EXPECT_TRUE(BytesEqual(LengthAnswer(100000), Send(Get(0x83, u"t"))));
    EXPECT_EQ(Send(Packet(0x83))[0], ObexContinue);
    fs::resize_file(Root() / "t", 1000);

    // What the stream has buffered still goes out; the read that falls short ends it.
    size_t pieces = 1;
    // Ends in either case: had the truncation gone unnoticed, the 402nd piece would be the last
    // and Success would follow, which the check after the loop rejects. The count starts at 1 for
    // the piece fetched before the cut.
    while (Send(Packet(0x83))[0] == ObexContinue)
        ++pieces;
    EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), last));
    EXPECT_LT(pieces * 249, 100000u);
    EXPECT_EQ(session->transferState, Idle);
    EXPECT_EQ(session->objectHandle, nullptr);
}

TEST_F(GetRealTest, ListingOfTheCurrentFolderOrANamedOne) {
    fs::create_directories(Root() / "Docs" / "Sub");
    WriteFile(Root() / "Docs" / "n.txt", Pattern(5));
    Connect(16384);

    const std::string parent = "<parent-folder/>\n";
    // Both rounds list the same folder, first as the current one, then by name from the root. The
    // parent line must appear in both, so it depends on the folder listed and not on where the
    // session stands.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named);
        Packet request(0x83);
        if (named)
            request.Text(0x01, u"Docs");
        else
            ASSERT_EQ(Send(SetPathPacket(0x02).Text(0x01, u"Docs"))[0], ObexSuccess);
        request.Sized(0x42, ListingType);
        ASSERT_EQ(Send(request)[0], ObexContinue);
        EXPECT_EQ(session->transferKind, Listing);
        uint32_t size = uint32_t(last[4]) << 24 | last[5] << 16 | last[6] << 8 | last[7];
        Bytes document = Receive(size);
        EXPECT_TRUE(BytesEqual(EndAnswer, last));
        std::string text(document.begin(), document.end());
        EXPECT_EQ(text.find("<?xml version=\"1.0\"?>\n"), 0u) << text;
        EXPECT_NE(text.find(parent), std::string::npos) << text;
        EXPECT_NE(text.find("<folder name=\"Sub\""), std::string::npos) << text;
        EXPECT_NE(text.find("<file name=\"n.txt\" size=\"5\""), std::string::npos) << text;
        // SETPATH without a Name goes back to the root. Without it the second round would look for
        // Docs inside \Docs\.
        ASSERT_EQ(Send(SetPathPacket(0x02))[0], ObexSuccess);
    }
}

// The platform layer faked: short reads, open and size statuses, and memory
// exhausted at every allocation.
class GetFaultTest : public SessionTest {
protected:
    // Connects first and installs the fakes afterwards. They describe a file that opens, reports
    // size bytes and delivers readable bytes; tests change those two fields or replace single
    // hooks.
    void SetUp() override {
        SessionTest::SetUp();
        const Bytes connect = ConnectPacket(255);
        ASSERT_EQ(Send(connect)[0], ObexSuccess);
        // The handle is just the address of fileToken, compared but never read through. The mode
        // check keeps a GET from asking for write access.
        os.fileOpen = [](void*, const char16_t*, uint32_t mode, OsFile** file) {
            EXPECT_EQ(mode, uint32_t(OpenReadOnly));
            *file = reinterpret_cast<OsFile*>(&fileToken);
            return OsStatus(OsOk);
        };
        os.fileSize64 = [this](OsFile*, uint64_t* out) {
            *out = size;
            return OsStatus(OsOk);
        };
        os.fileRead = [this](OsFile* file, void* into, uint32_t n, uint32_t* count) {
            EXPECT_EQ(file, reinterpret_cast<OsFile*>(&fileToken));
            // All or nothing: a request for more than is left fails and leaves count unset, as no
            // partial read is handed out.
            if (readable < n)
                return OsStatus(OsBadArgument);
            std::fill_n(static_cast<uint8_t*>(into), n, uint8_t(0x5A));
            readable -= n;
            *count = n;
            return OsStatus(OsOk);
        };
    }

    void ExpectIdle() {
        EXPECT_EQ(session->transferState, Idle);
        EXPECT_EQ(session->objectName, nullptr);
        EXPECT_EQ(session->objectHandle, nullptr);
    }

    FakeOs os;
    // Kept apart from readable so that the reported size and the bytes that can be read may
    // disagree.
    uint64_t size = 1000;
    uint64_t readable = 1000;
    inline static int fileToken = 0;
};

TEST_F(GetFaultTest, ReadThatFallsShortEndsWithInternalError) {
    // The first piece takes 249 and leaves 51, fewer than the second asks for.
    readable = 300;  // the file shrank to 300 bytes after it was measured
    EXPECT_TRUE(BytesEqual(LengthAnswer(1000), Send(Get(0x83, u"f"))));
    EXPECT_EQ(Send(Packet(0x83))[0], ObexContinue);
    EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), Send(Packet(0x83))));
    ExpectIdle();
    // The failed read still leads to exactly one close.
    EXPECT_EQ(os.calls, (std::vector<std::string>{"nameCheck f", "fileOpen \\f\\", "fileClose"}));
}

TEST_F(GetFaultTest, OpenAndSizeStatusesAnswer) {
    struct Row {
        OsStatus opened;
        OsStatus sized;
        uint8_t code;
    };
    // The second status counts only where the open succeeded. OsNotFound from either step gives
    // NotFound; the other failures listed give Unauthorized, running out of memory in the open
    // among them.
    const Row table[] = {
        {OsNotFound, OsOk, ObexNotFound},      {OsAccessDenied, OsOk, ObexUnauthorized},
        {OsNoMemory, OsOk, ObexUnauthorized},  {OsOk, OsNotFound, ObexNotFound},
        {OsOk, OsBadArgument, ObexUnauthorized},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(::testing::Message() << row.opened << " " << row.sized);
        os.calls.clear();
        // Captures this round's row by reference, so it must be replaced before the next request
        // of another row. A failed open leaves the handle unwritten.
        os.fileOpen = [&row](void*, const char16_t*, uint32_t, OsFile** file) {
            if (row.opened == OsOk)
                *file = reinterpret_cast<OsFile*>(&fileToken);
            return row.opened;
        };
        os.fileSize64 = [&row](OsFile*, uint64_t* out) {
            if (row.sized == OsOk)
                *out = 1;
            return row.sized;
        };
        EXPECT_TRUE(BytesEqual(Answer(row.code), Send(Get(0x83, u"f"))));
        ExpectIdle();
        std::vector<std::string> calls = {"nameCheck f", "fileOpen \\f\\"};
        if (row.opened == OsOk)
            calls.push_back("fileClose");  // an opened file is closed again
        EXPECT_EQ(os.calls, calls);
    }
}

TEST_F(GetFaultTest, AllocationFailureForEveryNameAndPath) {
    os.listOpen = [](const char16_t*, OsList** list) {
        *list = reinterpret_cast<OsList*>(&fileToken);
        return OsStatus(OsOk);
    };
    // Serves a call without a buffer, which only learns the size, and one that fills it. One byte
    // per unit keeps both answers the same.
    os.textToUtf8 = [](const char16_t*, int32_t count, uint8_t* room, uint32_t* bytes) {
        if (room)
            std::fill_n(room, count, uint8_t('x'));
        *bytes = uint32_t(count);
        return OsStatus(OsOk);
    };
    const std::pair<const char*, Bytes> requests[] = {
        {"file", Get(0x83, u"f")},
        {"listing", Get(0x83, u"Docs").Sized(0x42, ListingType)},
    };
    // A listing passes through the two allocations of a file GET and adds two of its own.
    const unsigned expected[] = {2, 4};  // name, path; and the text and the UTF-8 block
    for (size_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(requests[r].first);
        unsigned failures = 0;
        // Fails the first allocation, then the second, and so on, until a run makes fewer than k
        // and thus met no failure. For the file, k = 1 and 2 fail and k = 3 succeeds after two
        // allocations, so failures is 2.
        for (unsigned k = 1;; ++k) {
            ObexHeapFailAt(k);
            const Bytes& response = Send(requests[r].second);
            unsigned made = ObexHeapCount();
            ObexHeapFailAt(0);
            if (made < k) {
                EXPECT_EQ(response[0], ObexContinue);
                // The successful run leaves a transfer open; it has to end before the next request
                // is tried.
                ObexEndTransfer(session);
                break;
            }
            ++failures;
            EXPECT_TRUE(BytesEqual(Answer(ObexInternalError), response)) << k;
            // Checked after each failure because the next k reuses the session and must start with
            // nothing held over.
            ExpectIdle();
        }
        EXPECT_EQ(failures, expected[r]);
    }
}

}  // namespace
