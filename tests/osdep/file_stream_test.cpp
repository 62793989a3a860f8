/*
 * Exercises the file half of the `os` table against real files: which modes open what, how bytes
 * pass through the buffer, and what a caller sees on failure. The fixture's helpers lay out files
 * under the served root, the test then works through a handle from fileOpen, and the result is
 * compared with what is on disk. Written bytes may wait in the buffer until fileClose, so contents
 * are compared after the close, while a stat before it shows how much has already gone out.
 * Out-parameters are filled with marker values first, because a failing call must leave them as
 * they were.
 */
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "fresh_process.h"
#include "hex_equal.h"
#include "osdep_table.h"
#include "process_limits.h"
#include "served_root_fixture.h"

namespace {

// It is only compared, never followed. Being non-null, it tells a call that leaves the handle
// alone from one that sets it to null.
OsFile* const NoHandle = reinterpret_cast<OsFile*>(0x5A5A);  // what a handle holds before the call

// Repeats the alphabet, so that bytes from the wrong offset differ from the expected ones. The
// period of 26 divides neither 16384 nor 8192: data misplaced by a whole buffer are 4 letters off,
// by half a buffer 2 letters off.
std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

class FileStreamTest : public ServedRootTest {
protected:
    // Opens a file that is expected to open. ASSERT macros cannot be used in a function that
    // returns a value, so a failure is only recorded here and the caller must check for null
    // before using the handle.
    OsFile* Open(const char16_t* path, uint32_t mode) {
        OsFile* file = nullptr;
        EXPECT_EQ(os.fileOpen(nullptr, path, mode, &file), OsOk);
        return file;
    }
};

// The file exists and can be opened, so the refusal can only come from the mode. OsBadArgument,
// not OsAccessDenied, marks it as a wrong call rather than a file out of reach.
TEST_F(FileStreamTest, RefusesUnknownModesBeforeAnything) {
    MakeFile("a.txt", "abc");
    for (uint32_t mode : {0u, 17u, 34u, 1u, 36u, 0x110u}) {
        OsFile* file = NoHandle;
        EXPECT_EQ(os.fileOpen(nullptr, u"\\a.txt\\", mode, &file), OsBadArgument) << "mode " << mode;
        EXPECT_EQ(file, NoHandle);
    }
}

// Whatever the reason, the caller gets one status, and the handle variable keeps its marker.
TEST_F(FileStreamTest, EveryFailureToOpenIsAccessDenied) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        const char16_t* path;
        uint32_t mode;
    };
    // The order matters: a case with an empty setUp relies on what earlier ones made. "Docs",
    // "pipe" and "locked.txt" are each created once and then tried again in other modes. OpenRead
    // on the 0444 file fails because that mode asks for write access as well; OpenReadOnly is the
    // one that does not.
    const Case cases[] = {
        {"missing file", [] {}, u"\\missing.txt\\", OpenRead},
        {"missing folder", [] {}, u"\\nowhere\\a.txt\\", OpenWrite},
        {"a folder", [this] { MakeFolder("Docs"); }, u"\\Docs\\", OpenRead},
        {"a folder, to write", [] {}, u"\\Docs\\", OpenWrite},
        {"the root", [] {}, u"\\", OpenRead},
        {"a FIFO", [this] { ASSERT_EQ(mkfifo(At("pipe").c_str(), 0644), 0); }, u"\\pipe\\", OpenRead},
        {"read-only file", [this] { MakeFile("locked.txt", "x", 0444); }, u"\\locked.txt\\", OpenRead},
        {"read-only file, to write", [] {}, u"\\locked.txt\\", OpenWrite},
        {"malformed path", [] {}, u"a.txt", OpenWrite},
        {"missing file, read only", [] {}, u"\\missing.txt\\", OpenReadOnly},
        {"a folder, read only", [] {}, u"\\Docs\\", OpenReadOnly},
        {"a FIFO, read only", [] {}, u"\\pipe\\", OpenReadOnly},
    };
    // Permission bits do not hold back a privileged process, so the 0444 cases mean something only
    // while they are enforced. The guard lasts until the end of the test.
    PermissionsEnforced enforced;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        OsFile* file = NoHandle;
        EXPECT_EQ(os.fileOpen(nullptr, c.path, c.mode, &file), OsAccessDenied);
        EXPECT_EQ(file, NoHandle);
    }
    // A refused OpenWrite must not have cut the file on its way to failing.
    EXPECT_EQ(Content("locked.txt"), "x");
}

// Reading asks for no write access: a file nobody may write is read.
TEST_F(FileStreamTest, ReadOnlyOpensAFileNobodyMayWrite) {
    MakeFile("locked.txt", "locked", 0444);
    // Without enforced permissions the file could be opened for writing too, and the test would
    // not show that OpenReadOnly gets by with read access alone.
    PermissionsEnforced enforced;
    OsFile* file = Open(u"\\locked.txt\\", OpenReadOnly);
    ASSERT_NE(file, nullptr);
    char room[6];
    uint32_t count = 0;
    EXPECT_EQ(os.fileRead(file, room, 6, &count), OsOk);
    EXPECT_EQ(std::string(room, 6), "locked");
    EXPECT_EQ(os.fileWrite(file, "x", 1, &count), OsBadArgument) << "no write through a read-only handle";
    EXPECT_EQ(os.fileClose(file), OsOk);
    EXPECT_EQ(Content("locked.txt"), "locked");
}

// On a read-only mount only a read-only open succeeds. The mount is made in
// a mount namespace of its own, in a process whose layer has not yet opened
// the root, so nothing else sees it.
TEST_F(FileStreamTest, ReadOnlyMountIsRead) {
    // Where this gives false, the test ends at once without touching any mount.
    if (!InFreshProcess())
        return;
    // The file has to be made before the remount, after which nothing can be created under the
    // root.
    MakeFile("a.txt", "mounted");
    // Three steps, in this order: a mount namespace of its own, then every mount in it made
    // private so that changes do not spread back, then the root bound onto itself so that it
    // becomes a mount point that can be remounted alone. Each needs privileges the host may not
    // give, hence a skip and not a failure.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace for a read-only mount here";
    // Declared before the remount is asserted, so the bind mount is undone even when an assertion
    // leaves the test early. MNT_DETACH works with a file still open below it.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{root};
    // A plain bind takes over the flags of the mount it copies, so read-only needs this second
    // call. MS_BIND limits the change to this mount point and leaves the filesystem beneath it
    // writable.
    ASSERT_EQ(mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    OsFile* file = nullptr;
    EXPECT_EQ(os.fileOpen(nullptr, u"\\a.txt\\", OpenRead, &file), OsAccessDenied);
    ASSERT_EQ(os.fileOpen(nullptr, u"\\a.txt\\", OpenReadOnly, &file), OsOk);
    char room[7];
    uint32_t count = 0;
    EXPECT_EQ(os.fileRead(file, room, 7, &count), OsOk);
    EXPECT_EQ(std::string(room, 7), "mounted");
    EXPECT_EQ(os.fileClose(file), OsOk);
    // There is no b.txt, so this is about creating a file: on a read-only mount that is refused
    // with the same status.
    EXPECT_EQ(os.fileOpen(nullptr, u"\\b.txt\\", OpenReplace, &file), OsAccessDenied);
}

TEST_F(FileStreamTest, SpecialFilesAreRefusedWithoutBeingOpened) {
    // Opening a FIFO wakes its reader, opening a device can start it: the
    // refusal must come before any open, which inotify would report.
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0666), 0);
    MakeLink("pipe", "pipeLink");
    // Non-blocking, because the test expects no event at all and a blocking read would then wait
    // forever.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch sits on the FIFO itself, so an open through pipeLink would be reported as well. It
    // must be in place before the first fileOpen, or an early open would go unseen.
    ASSERT_GE(inotify_add_watch(watch, At("pipe").c_str(), IN_OPEN), 0);
    for (const char16_t* path : {u"\\pipe\\", u"\\pipeLink\\"}) {
        for (uint32_t mode : {OpenRead, OpenWrite, OpenReadOnly, OpenReplace}) {
            OsFile* file = NoHandle;
            EXPECT_EQ(os.fileOpen(nullptr, path, mode, &file), OsAccessDenied) << "mode " << mode;
            EXPECT_EQ(file, NoHandle);
        }
    }
    char events[256];
    // With an empty queue a non-blocking read gives -1 and EAGAIN; one recorded open would give a
    // positive byte count instead.
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
    EXPECT_EQ(errno, EAGAIN);
    close(watch);
}

TEST_F(FileStreamTest, OpenWriteCutsAnExistingFile) {
    MakeFile("a.txt", Pattern(100));
    OsFile* file = Open(u"\\a.txt\\", OpenWrite);
    ASSERT_NE(file, nullptr);
    // Starts at 1 so that the 0 below must have come from the call. Nothing has been written yet,
    // so the cut happens at the open and not at the first write.
    uint32_t size = 1;
    EXPECT_EQ(os.fileSize(file, &size), OsOk);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(os.fileClose(file), OsOk);
    EXPECT_EQ(Content("a.txt"), "");
}

TEST_F(FileStreamTest, WrittenDataAreInTheFileAfterClose) {
    MakeFolder("Docs");
    const std::string data = Pattern(20000);  // more than one buffer
    OsFile* file = Open(u"\\Docs\\new.bin\\", OpenWrite);
    ASSERT_NE(file, nullptr);
    uint32_t count = 0;
    // The file did not exist: OpenWrite creates it, though not a missing folder, as the failure
    // cases show. The two writes are of uneven size and must join without a gap at byte 5000.
    EXPECT_EQ(os.fileWrite(file, data.data(), 5000, &count), OsOk);
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(os.fileWrite(file, data.data() + 5000, 15000, &count), OsOk);
    EXPECT_EQ(count, 15000u);
    uint32_t size = 0;
    EXPECT_EQ(os.fileSize(file, &size), OsOk);
    EXPECT_EQ(size, 20000u) << "the size counts what is still buffered";
    EXPECT_EQ(os.fileClose(file), OsOk);
    EXPECT_EQ(Content("Docs/new.bin"), data);
}

TEST_F(FileStreamTest, WritesReachTheFileInBlocksOf16384Bytes) {
    const std::string data = Pattern(17000);
    OsFile* file = Open(u"\\blocks.bin\\", OpenWrite);
    ASSERT_NE(file, nullptr);
    uint32_t count = 0;
    // Sixteen writes of 1000 bytes, each too small to go out directly, together stay 384 bytes
    // under the buffer's 16384.
    for (size_t at = 0; at < 16000; at += 1000)
        ASSERT_EQ(os.fileWrite(file, data.data() + at, 1000, &count), OsOk);
    struct stat status;
    ASSERT_EQ(stat(At("blocks.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0) << "16000 bytes wait in the buffer";
    // The 17th write brings the total to 17000: 16384 bytes go out and 616 stay behind until the
    // close. stat asks the file by its path, so it sees only what has left the buffer.
    ASSERT_EQ(os.fileWrite(file, data.data() + 16000, 1000, &count), OsOk);
    ASSERT_EQ(stat(At("blocks.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 16384) << "one full buffer went out";
    EXPECT_EQ(os.fileClose(file), OsOk);
    EXPECT_EQ(Content("blocks.bin"), data);
}

// A piece of half a buffer or more leaves at once, after what the buffer
// held; smaller ones wait in the buffer. The file gets every byte in order.
TEST_F(FileStreamTest, LargePiecesGoStraightToTheFile) {
    const std::string data = Pattern(50000);
    OsFile* file = Open(u"\\direct.bin\\", OpenWrite);
    ASSERT_NE(file, nullptr);
    struct Step {
        uint32_t length;
        off_t onDisk;  // the file's size right after the write
    };
    // Half a buffer is 8192 bytes. 16378 goes out at once; 100 waits; 9000 goes out behind it,
    // 16378 + 100 + 9000 = 25478; 8191 is one byte too small and waits; 8192 is just enough and
    // takes it along, 25478 + 8191 + 8192 = 41861.
    const Step steps[] = {{16378, 16378}, {100, 16378}, {9000, 25478}, {8191, 25478}, {8192, 41861}};
    size_t at = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.length);
        uint32_t count = 0;
        ASSERT_LE(at + step.length, data.size());
        ASSERT_EQ(os.fileWrite(file, data.data() + at, step.length, &count), OsOk);
        at += step.length;
        struct stat status;
        ASSERT_EQ(stat(At("direct.bin").c_str(), &status), 0);
        EXPECT_EQ(status.st_size, step.onDisk);
    }
    EXPECT_EQ(os.fileClose(file), OsOk);
    EXPECT_EQ(Content("direct.bin"), data.substr(0, at));
}

// Small and large reads in any order, a size query between them, and a
// write after a read: every byte comes from, and goes to, its own place.
TEST_F(FileStreamTest, PiecesOfEverySizeKeepTheirPlace) {
    const std::string data = Pattern(100000);
    MakeFile("mixed.bin", data);
    OsFile* file = Open(u"\\mixed.bin\\", OpenRead);
    ASSERT_NE(file, nullptr);
    std::string room(20000, '\0');
    size_t at = 0;
    uint32_t count = 0;
    // The lengths lie on both sides of half a buffer (8191 and 8192) and above a whole one
    // (20000), with tiny reads between them that leave bytes read ahead. They add up to 52867,
    // well inside the file.
    for (uint32_t length : {100u, 16378u, 5u, 8192u, 8191u, 20000u, 1u}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(os.fileRead(file, room.data(), length, &count), OsOk);
        EXPECT_EQ(room.substr(0, length), data.substr(at, length));
        at += length;
        uint64_t size = 0;
        // The query comes between any two reads; if it moved the position, the next comparison
        // would fail.
        ASSERT_EQ(os.fileSize64(file, &size), OsOk);
        EXPECT_EQ(size, data.size());
    }
    // After the read-ahead of a small read, a large write lands right behind it.
    ASSERT_EQ(os.fileRead(file, room.data(), 10, &count), OsOk);
    at += 10;
    const std::string patch(9000, '#');
    // OpenRead allows writing as well. The small read may have fetched more than its 10 bytes, yet
    // the patch has to start at the caller's position, 52877, and not where the read-ahead
    // stopped.
    ASSERT_EQ(os.fileWrite(file, patch.data(), 9000, &count), OsOk);
    // Reading on without a seek must continue right behind the patch, at 61877, with the file's
    // old bytes.
    ASSERT_EQ(os.fileRead(file, room.data(), 5, &count), OsOk);
    EXPECT_EQ(room.substr(0, 5), data.substr(at + 9000, 5));
    EXPECT_EQ(os.fileClose(file), OsOk);
    std::string expected = data;
    expected.replace(at, 9000, patch);
    EXPECT_EQ(Content("mixed.bin"), expected);
}

// Large pieces one after another go around the stream without flushing it;
// a size query after them still finds, and keeps, the position they reached.
TEST_F(FileStreamTest, LargePiecesInARowKeepTheirPlaceForTheSize) {
    const std::string data = Pattern(100000);
    MakeFile("row.bin", data);
    OsFile* file = Open(u"\\row.bin\\", OpenRead);
    ASSERT_NE(file, nullptr);
    std::string room(16378, '\0');
    uint32_t count = 0;
    uint64_t size = 0;
    ASSERT_EQ(os.fileSize64(file, &size), OsOk);  // as a GET opens: the size first
    size_t at = 0;
    for (uint32_t length : {16378u, 16378u, 16378u, 5u, 16378u}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(os.fileRead(file, room.data(), length, &count), OsOk);
        EXPECT_EQ(room.substr(0, length), data.substr(at, length));
        at += length;
        // True once, after the third large read at 49134. The 5-byte read that follows goes
        // through the buffer and would show a position the query had lost.
        if (at == 3 * 16378) {
            ASSERT_EQ(os.fileSize64(file, &size), OsOk);
            EXPECT_EQ(size, data.size());
        }
    }
    EXPECT_EQ(os.fileClose(file), OsOk);
}

TEST_F(FileStreamTest, ReadsMoveExactlyWhatIsAskedOrFail) {
    const std::string data = Pattern(40);
    MakeFile("forty.bin", data);
    OsFile* file = Open(u"\\forty.bin\\", OpenRead);
    ASSERT_NE(file, nullptr);
    char room[100];
    uint32_t count = 0;
    EXPECT_EQ(os.fileRead(file, room, 40, &count), OsOk);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(std::string(room, 40), data);
    // A marker: a read that fails must not report a count, not even a partial one.
    count = 77;
    EXPECT_EQ(os.fileRead(file, room, 1, &count), OsBadArgument) << "past the end";
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(os.fileClose(file), OsOk);

    file = Open(u"\\forty.bin\\", OpenRead);
    ASSERT_NE(file, nullptr);
    // Only 40 of the 100 bytes exist. The call fails as a whole instead of returning the 40, so
    // callers have to know how much is left before they ask.
    EXPECT_EQ(os.fileRead(file, room, 100, &count), OsBadArgument) << "short read";
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(os.fileClose(file), OsOk);
}

TEST_F(FileStreamTest, ZeroBytesMoveWithOk) {
    MakeFile("a.txt", "abc");
    OsFile* file = Open(u"\\a.txt\\", OpenRead);
    ASSERT_NE(file, nullptr);
    uint32_t count = 9;
    // With a length of 0 a null buffer is accepted. The count is still written, which is why it is
    // set to 9 before each call.
    EXPECT_EQ(os.fileRead(file, nullptr, 0, &count), OsOk);
    EXPECT_EQ(count, 0u);
    count = 9;
    EXPECT_EQ(os.fileWrite(file, nullptr, 0, &count), OsOk);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(os.fileClose(file), OsOk);
    EXPECT_EQ(Content("a.txt"), "abc");
}

TEST_F(FileStreamTest, SizeKeepsThePosition) {
    const std::string data = Pattern(40);
    MakeFile("forty.bin", data);
    OsFile* file = Open(u"\\forty.bin\\", OpenRead);
    ASSERT_NE(file, nullptr);
    char room[10];
    uint32_t count = 0;
    ASSERT_EQ(os.fileRead(file, room, 10, &count), OsOk);
    uint32_t size = 0;
    EXPECT_EQ(os.fileSize(file, &size), OsOk);
    EXPECT_EQ(size, 40u);
    ASSERT_EQ(os.fileRead(file, room, 10, &count), OsOk);
    // Bytes 10 to 19: the second read goes on where the first one stopped, not at the start or the
    // end that the size query may have visited.
    EXPECT_EQ(std::string(room, 10), data.substr(10, 10));
    EXPECT_EQ(os.fileClose(file), OsOk);
}

// A sparse file of 5 GiB: its size in 64 bits, the position kept.
TEST_F(FileStreamTest, Size64TellsFilesOfAnySize) {
    const off_t size = 5LL << 30;
    MakeFile("huge.bin", "start");
    // Growing a file with truncate leaves a hole behind "start", so the 5 GiB take up almost no
    // disk space.
    ASSERT_EQ(truncate(At("huge.bin").c_str(), size), 0);
    OsFile* file = Open(u"\\huge.bin\\", OpenReadOnly);
    ASSERT_NE(file, nullptr);
    uint64_t measured = 0;
    EXPECT_EQ(os.fileSize64(file, &measured), OsOk);
    EXPECT_EQ(measured, uint64_t(size));
    uint32_t small = 7;
    // Cut to 32 bits, 5 GiB would read as 1 GiB; the call refuses instead and leaves the variable
    // alone.
    EXPECT_EQ(os.fileSize(file, &small), OsBadArgument) << "the 32-bit size refuses it still";
    EXPECT_EQ(small, 7u);
    char room[5];
    uint32_t count = 0;
    EXPECT_EQ(os.fileRead(file, room, 5, &count), OsOk);
    EXPECT_EQ(std::string(room, 5), "start");
    EXPECT_EQ(os.fileClose(file), OsOk);
}

TEST_F(FileStreamTest, SizeBeyondA32BitSignedPositionIsRefused) {
    MakeFile("big.bin", "start");
    // 3 GiB would fit an unsigned 32-bit size but exceeds 2147483647, the largest signed one. The
    // refusal below therefore shows that the signed limit counts, although the result is a
    // uint32_t.
    ASSERT_EQ(truncate(At("big.bin").c_str(), 3LL << 30), 0);  // sparse, 3 GiB
    OsFile* file = Open(u"\\big.bin\\", OpenRead);
    ASSERT_NE(file, nullptr);
    uint32_t size = 7;
    EXPECT_EQ(os.fileSize(file, &size), OsBadArgument);
    EXPECT_EQ(size, 7u);
    char room[5];
    uint32_t count = 0;
    EXPECT_EQ(os.fileRead(file, room, 5, &count), OsOk);
    EXPECT_EQ(std::string(room, 5), "start") << "the position is back where it was";
    EXPECT_EQ(os.fileClose(file), OsOk);
}

TEST_F(FileStreamTest, PathFormsNameTheSameFile) {
    MakeFolder("Docs");
    MakeFile("Docs/a.txt", "plain");
    MakeFile("Caf\xC3\xA9.txt", "accented");  // file names are UTF-8 on disk
    struct Case {
        const char16_t* path;
        const char* content;
    };
    // The final separator is optional, and U+00E9 in the path has to become the two bytes C3 A9 to
    // find the file.
    const Case cases[] = {
        {u"\\Docs\\a.txt\\", "plain"},
        {u"\\Docs\\a.txt", "plain"},
        {u"\\Caf\u00E9.txt\\", "accented"},
    };
    for (const Case& c : cases) {
        OsFile* file = Open(c.path, OpenRead);
        ASSERT_NE(file, nullptr);
        char room[16];
        uint32_t count = 0;
        size_t length = strlen(c.content);
        EXPECT_EQ(os.fileRead(file, room, static_cast<uint32_t>(length), &count), OsOk);
        EXPECT_EQ(std::string(room, length), c.content);
        EXPECT_EQ(os.fileClose(file), OsOk);
    }
}

TEST_F(FileStreamTest, CloseOfNoneIsBadArgument) {
    // Unlike listClose, which takes null and returns OsOk.
    EXPECT_EQ(os.fileClose(nullptr), OsBadArgument);
}

TEST_F(FileStreamTest, DataThatCannotReachTheDiskAreReported) {
    const std::string data = Pattern(20000);
    // Stays in force to the end of the test. Both files can still be opened under it; it is their
    // data that cannot be stored.
    FileSizeLimited full;

    // Buffered: the write succeeds, the flush at close does not, and close says so.
    OsFile* file = Open(u"\\small.bin\\", OpenWrite);
    ASSERT_NE(file, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(os.fileWrite(file, data.data(), 100, &count), OsOk);
    // This is the only sign of the loss, as the write has already reported 100 bytes. A caller
    // that ignores the status of the close would miss it.
    EXPECT_NE(os.fileClose(file), OsOk);

    // Larger than the buffer: the write itself comes up short.
    file = Open(u"\\large.bin\\", OpenWrite);
    ASSERT_NE(file, nullptr);
    count = 77;
    // 20000 bytes do not wait in the buffer, so the failure shows at once, and the count keeps its
    // marker.
    EXPECT_EQ(os.fileWrite(file, data.data(), 20000, &count), OsBadArgument);
    EXPECT_EQ(count, 77u);
    os.fileClose(file);
}

}  // namespace
