// Replacing a file whole: OpenReplace, OsFileCommit and the discard at
// OsFileClose, on real files. Faults come from the kernel where it can make
// them (a file size limit, permissions) and from syscall_faults.h otherwise
// (fsync and ENOSPC, a file system without unnamed files).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>
#include <string>

#include "fresh_process.h"
#include "osdep_table.h"
#include "process_limits.h"
#include "served_root_fixture.h"
#include "syscall_faults.h"

namespace {

constexpr char Prefix[] = ".fvo-partial-";

std::string Pattern(size_t length, char first = 'a') {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>(first + i % 26);
    return bytes;
}

// The id of a process that has ended.
pid_t DeadProcess() {
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

class FileReplaceTest : public ServedRootTest {
protected:
    OsFile* Replace(const char16_t* path) {
        OsFile* file = nullptr;
        EXPECT_EQ(os.fileOpen(nullptr, path, OpenReplace, &file), OsOk);
        return file;
    }

    // Writes data in pieces of the given size; false when one fails.
    bool Write(OsFile* file, const std::string& data, size_t piece = 16378) {
        for (size_t at = 0; at < data.size(); at += piece) {
            uint32_t count = 0;
            size_t n = std::min(piece, data.size() - at);
            if (os.fileWrite(file, data.data() + at, static_cast<uint32_t>(n), &count) != OsOk)
                return false;
        }
        return true;
    }

    // The names in a folder of the root as the file system holds them,
    // hidden ones included.
    std::set<std::string> Names(const std::string& relative = "") const {
        std::set<std::string> names;
        DIR* folder = opendir(relative.empty() ? root.c_str() : At(relative).c_str());
        if (!folder)
            return names;
        while (dirent* entry = readdir(folder))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(folder);
        return names;
    }

    // The names that a listing of the folder gives.
    std::set<std::string> Listed(const char16_t* path = u"\\") const {
        std::set<std::string> names;
        OsList* list = nullptr;
        if (os.listOpen(path, &list) != OsOk)
            return names;
        DirEntry entry;
        for (int i = 0; i < 1000 && os.listNext(list, &entry) == OsOk; i++)
            names.insert(std::string(entry.name, entry.name + std::char_traits<char16_t>::length(entry.name)));
        os.listClose(list);
        return names;
    }

    mode_t Mode(const std::string& relative) const {
        struct stat status;
        return lstat(At(relative).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
};

TEST_F(FileReplaceTest, TheNameKeepsItsFileUntilTheCommit) {
    MakeFile("doc.txt", Pattern(50000, 'A'));
    const std::string data = Pattern(70000);
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "hidden temporary" : "unnamed temporary");
        SyscallFaultsArmed armed({.noTmpfile = named});
        OsFile* file = Replace(u"\\doc.txt\\");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(Write(file, data.substr(0, 30000), 1000));
        ASSERT_TRUE(Write(file, data.substr(30000)));
        EXPECT_TRUE(Content("doc.txt") == Pattern(50000, 'A')) << "the old file, whole, while the new one is written";
        EXPECT_EQ(Names().size(), named ? 2u : 1u);
        EXPECT_EQ(Listed(), std::set<std::string>{"doc.txt"}) << "the temporary is never listed";
        EXPECT_EQ(os.fileCommit(file), OsOk);
        EXPECT_TRUE(Content("doc.txt") == data);
        EXPECT_EQ(Names(), std::set<std::string>{"doc.txt"});
        MakeFile("doc.txt", Pattern(50000, 'A'));
    }
}

TEST_F(FileReplaceTest, CloseWithoutCommitLeavesTheNameAsItWas) {
    MakeFile("doc.txt", "old");
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "hidden temporary" : "unnamed temporary");
        SyscallFaultsArmed armed({.noTmpfile = named});
        for (const char16_t* path : {u"\\doc.txt\\", u"\\new.txt\\"}) {
            OsFile* file = Replace(path);
            ASSERT_NE(file, nullptr);
            ASSERT_TRUE(Write(file, Pattern(40000)));
            ASSERT_TRUE(Write(file, "tail", 1));  // still in the buffer
            EXPECT_EQ(os.fileClose(file), OsOk);
        }
        EXPECT_EQ(Content("doc.txt"), "old");
        EXPECT_EQ(Names(), std::set<std::string>{"doc.txt"});
    }
}

// A reader that opened the old file reads it to its end; of two replaces,
// the last commit wins whole.
TEST_F(FileReplaceTest, ReadersAndRivalsSeeWholeFiles) {
    const std::string old = Pattern(60000, 'A');
    MakeFile("doc.txt", old);
    OsFile* reader = nullptr;
    ASSERT_EQ(os.fileOpen(nullptr, u"\\doc.txt\\", OpenReadOnly, &reader), OsOk);
    OsFile* first = Replace(u"\\doc.txt\\");
    OsFile* second = Replace(u"\\doc.txt\\");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Write(first, Pattern(30000, 'a')));
    ASSERT_TRUE(Write(second, Pattern(20000, 'b')));
    std::string read(60000, '\0');
    uint32_t count = 0;
    ASSERT_EQ(os.fileRead(reader, read.data(), 16378, &count), OsOk);
    EXPECT_EQ(os.fileCommit(second), OsOk);
    EXPECT_TRUE(Content("doc.txt") == Pattern(20000, 'b'));
    ASSERT_TRUE(Write(first, Pattern(30000, 'c')));
    EXPECT_EQ(os.fileCommit(first), OsOk);
    EXPECT_TRUE(Content("doc.txt") == Pattern(30000, 'a') + Pattern(30000, 'c'));
    ASSERT_EQ(os.fileRead(reader, read.data() + 16378, 60000 - 16378, &count), OsOk);
    EXPECT_TRUE(read == old) << "the reader's file, whole";
    EXPECT_EQ(os.fileClose(reader), OsOk);
    EXPECT_EQ(Names(), std::set<std::string>{"doc.txt"});
}

// The permission bits carry over; set-user-ID and set-group-ID do not, as a
// write into the old file by anyone but its owner would clear them too.
TEST_F(FileReplaceTest, TheNewFileKeepsTheModeOfTheOld) {
    MakeFile("run.sh", "old", 0751);
    MakeFile("secret.txt", "old", 0600);
    MakeFile("tool", "old", 06755);
    for (const char* name : {"run.sh", "secret.txt", "tool"}) {
        std::u16string path = u"\\";
        path.append(name, name + strlen(name));
        path += u'\\';
        OsFile* file = Replace(path.c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(Write(file, "new"));
        EXPECT_EQ(os.fileCommit(file), OsOk);
        EXPECT_EQ(Content(name), "new");
    }
    EXPECT_EQ(Mode("run.sh"), 0751u);
    EXPECT_EQ(Mode("secret.txt"), 0600u);
    EXPECT_EQ(Mode("tool"), 0755u) << "peer content is never set-user-ID";

    mode_t mask = umask(022);
    OsFile* file = Replace(u"\\fresh.txt\\");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(os.fileCommit(file), OsOk);
    umask(mask);
    EXPECT_EQ(Mode("fresh.txt"), 0644u) << "a new file as any created file";
    EXPECT_EQ(Content("fresh.txt"), "");
}

// A link to a file beneath the root is replaced as a name: the link goes,
// the file it named stays as it was.
TEST_F(FileReplaceTest, ALinkIsReplacedNotWrittenThrough) {
    MakeFolder("Docs");
    MakeFile("Docs/real.txt", "real");
    MakeLink("real.txt", "Docs/link.txt");
    OsFile* file = Replace(u"\\Docs\\link.txt\\");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(Write(file, "new"));
    EXPECT_EQ(os.fileCommit(file), OsOk);
    EXPECT_EQ(Content("Docs/link.txt"), "new");
    EXPECT_EQ(Content("Docs/real.txt"), "real");
    struct stat status;
    ASSERT_EQ(lstat(At("Docs/link.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST_F(FileReplaceTest, WhatMayNotBeReplacedIsRefused) {
    MakeFolder("Docs");
    MakeFile("locked.txt", "locked", 0444);
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0644), 0);
    WriteAt(base + "/outside.txt", "outside");
    MakeLink("../outside.txt", "out");
    MakeLink("Docs", "folderLink");
    MakeLink("missing", "dangling");
    const char16_t* paths[] = {
        u"\\",           u"\\Docs\\",     u"\\pipe\\",    u"\\out\\",         u"\\folderLink\\",
        u"\\dangling\\", u"\\locked.txt\\", u"\\nowhere\\a.txt\\", u"\\..\\outside.txt\\", u"a.txt",
    };
    PermissionsEnforced enforced;
    for (const char16_t* path : paths) {
        SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
        OsFile* file = reinterpret_cast<OsFile*>(0x5A5A);
        EXPECT_EQ(os.fileOpen(nullptr, path, OpenReplace, &file), OsAccessDenied);
        EXPECT_EQ(file, reinterpret_cast<OsFile*>(0x5A5A));
    }
    EXPECT_EQ(Content("locked.txt"), "locked");
    EXPECT_EQ(Names(), (std::set<std::string>{"Docs", "locked.txt", "pipe", "out", "folderLink", "dangling"}));
    EXPECT_EQ(Names("Docs"), std::set<std::string>{});
}

// Whatever fails before the rename, the name keeps its file, no temporary
// stays, and the commit says why.
TEST_F(FileReplaceTest, FailuresBeforeTheMoveLeaveTheOldFile) {
    struct Case {
        const char* what;
        SyscallFaults faults;   // armed for the writes and the commit
        rlim_t sizeLimit;       // 0: none
        size_t size;            // bytes written
        size_t piece;           // in writes of this size
        bool writesFail;        // a write itself reports the failure
        OsStatus committed;
    };
    // Writes that stay in the buffer leave through the C library's own
    // calls, which only the kernel's size limit reaches.
    const Case cases[] = {
        {"fsync fails", {.fsyncError = EIO}, 0, 40000, 16378, false, OsFailed},
        {"disk full on a large write", {.writeError = ENOSPC}, 0, 40000, 16378, true, OsDiskFull},
        {"short write at the size limit", {}, 20000, 40000, 16378, true, OsFailed},
        {"a buffer that fills beyond the size limit", {}, 20, 40000, 10, true, OsFailed},
        {"buffered bytes beyond the size limit", {}, 20, 100, 10, false, OsFailed},
        {"fsync fails, hidden temporary", {.fsyncError = EIO, .noTmpfile = true}, 0, 40000, 16378, false, OsFailed},
        {"disk full, hidden temporary", {.writeError = ENOSPC, .noTmpfile = true}, 0, 40000, 16378, true, OsDiskFull},
        {"size limit, hidden temporary", {.noTmpfile = true}, 20, 100, 10, false, OsFailed},
    };
    const std::string old = Pattern(30000, 'A');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile("doc.txt", old);
        SyscallFaults opening;
        opening.noTmpfile = c.faults.noTmpfile;
        OsFile* file = nullptr;
        {
            SyscallFaultsArmed armed(opening);
            file = Replace(u"\\doc.txt\\");
        }
        ASSERT_NE(file, nullptr);
        {
            SyscallFaultsArmed armed(c.faults);
            FileSizeLimited limited(c.sizeLimit ? c.sizeLimit : RLIM_INFINITY);
            EXPECT_EQ(Write(file, Pattern(c.size), c.piece), !c.writesFail);
            EXPECT_EQ(os.fileCommit(file), c.committed);
        }
        EXPECT_TRUE(Content("doc.txt") == old) << "the old file, whole";
        EXPECT_EQ(Names(), std::set<std::string>{"doc.txt"});
    }
}

// OsFileCommit of a handle of another mode: flushed, synced and closed.
TEST_F(FileReplaceTest, CommitOfAnotherModeFlushesAndCloses) {
    OsFile* file = nullptr;
    ASSERT_EQ(os.fileOpen(nullptr, u"\\plain.txt\\", OpenWrite, &file), OsOk);
    ASSERT_TRUE(Write(file, "buffered", 1));
    EXPECT_EQ(os.fileCommit(file), OsOk);
    EXPECT_EQ(Content("plain.txt"), "buffered");

    ASSERT_EQ(os.fileOpen(nullptr, u"\\plain.txt\\", OpenWrite, &file), OsOk);
    ASSERT_TRUE(Write(file, "again", 1));
    SyscallFaultsArmed armed({.fsyncError = EIO});
    EXPECT_EQ(os.fileCommit(file), OsFailed);
}

// Hidden temporaries of a process that is gone (killed in the middle of a
// replace) are swept when the folder gets its next temporary; those of a
// live process, this one included, stay.
TEST_F(FileReplaceTest, TemporariesOfDeadWritersAreSwept) {
    Listed();  // the layer has its root, swept already
    MakeFolder("Docs");
    const std::string dead = std::string(Prefix) + std::to_string(DeadProcess()) + "-0123456789abcdef";
    const std::string live = std::string(Prefix) + std::to_string(getpid()) + "-0123456789abcdef";
    const std::string other = std::string(Prefix) + "x";  // not of the form: not ours to judge
    const std::string near = ".fvo-partial";  // a peer's own file, no temporary
    for (const std::string& name : {dead, live, other, near})
        MakeFile("Docs/" + name, "partial");
    MakeFile(dead, "partial");  // another folder: swept only when it gets one

    EXPECT_EQ(Listed(u"\\Docs\\"), std::set<std::string>{near});
    OsFile* file = Replace(u"\\Docs\\a.txt\\");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Names("Docs"), (std::set<std::string>{live, other, near}));
    EXPECT_EQ(os.fileCommit(file), OsOk);
    EXPECT_EQ(Names("Docs"), (std::set<std::string>{live, other, near, "a.txt"}));
    EXPECT_TRUE(Exists(dead));
}

// A host killed in the middle of a replace into the served folder: its
// successor sweeps the folder when it first uses it.
TEST_F(FileReplaceTest, TemporariesOfDeadWritersLeaveTheRootAtFirstUse) {
    if (!InFreshProcess())
        return;
    const std::string dead = std::string(Prefix) + std::to_string(DeadProcess()) + "-0123456789abcdef";
    MakeFile(dead, "partial");
    MakeFile("a.txt", "a");
    EXPECT_EQ(Listed(), std::set<std::string>{"a.txt"});
    EXPECT_EQ(Names(), std::set<std::string>{"a.txt"});
}

TEST_F(FileReplaceTest, NoNameCanReachATemporary) {
    const std::u16string names[] = {
        u".fvo-partial-1-0123456789abcdef",
        u"Docs\\.fvo-partial-1-0",
        u".fvo-partial-",
    };
    for (const std::u16string& name : names) {
        std::u16string terminated = name + u'\0';
        EXPECT_EQ(os.nameCheck(terminated.data(), terminated.data() + name.size()), 0);
    }
    const std::u16string near = u".fvo-partial";
    EXPECT_EQ(os.nameCheck(near.c_str(), near.c_str() + near.size()), 1);
}

}  // namespace
