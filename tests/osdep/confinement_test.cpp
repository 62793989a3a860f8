// Nothing reaches outside the served root: not "..", not a symbolic link, not
// a path that looks absolute. Links and ".." that stay inside keep working.
#include <sys/wait.h>

#include <map>
#include <string>

#include "osdep_table.h"
#include "served_root_fixture.h"

namespace {

class ConfinementTest : public ServedRootTest {
protected:
    void SetUp() override {
        ServedRootTest::SetUp();
        WriteAt(base + "/outside.txt", "secret");
        ASSERT_EQ(mkdir((base + "/outsideDir").c_str(), 0755), 0);
        MakeFolder("Docs");
        MakeFolder("Docs/deep");
        MakeFolder("Shared");
        MakeFile("Shared/s.txt", "shared");
        MakeLink("..", "out");                       // relative, leads above the root
        MakeLink(base, "outAbs");                    // absolute, outside
        MakeLink("../outside.txt", "up");            // to a file outside
        MakeLink("../Shared", "Docs/sibling");       // relative, stays inside
        MakeLink(root + "/Shared", "absIn");         // absolute, though it names a folder inside
    }

    void ExpectOutsideUntouched() {
        struct stat status;
        std::string content;
        FILE* file = fopen((base + "/outside.txt").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char room[16];
        content.assign(room, fread(room, 1, sizeof room, file));
        fclose(file);
        EXPECT_EQ(content, "secret");
        EXPECT_EQ(stat((base + "/outsideDir").c_str(), &status), 0);
        EXPECT_NE(stat((base + "/new.txt").c_str(), &status), 0);
        EXPECT_NE(stat((base + "/made").c_str(), &status), 0);
    }
};

TEST_F(ConfinementTest, NoRouteLeadsOutside) {
    // Each route, joined with a name, would name base/<name> if it were followed.
    const std::u16string routes[] = {
        u"\\..",
        u"\\Docs\\..\\..",
        u"\\Docs\\deep\\..\\..\\..",
        u"\\out",
        u"\\outAbs",
        u"\\Docs\\sibling\\..\\..",
    };
    for (const std::u16string& route : routes) {
        SCOPED_TRACE(std::string(route.begin(), route.end()));
        OsFile* file = nullptr;
        EXPECT_EQ(os.fileOpen(nullptr, (route + u"\\outside.txt\\").c_str(), OpenRead, &file), OsAccessDenied);
        EXPECT_EQ(os.fileOpen(nullptr, (route + u"\\new.txt\\").c_str(), OpenWrite, &file), OsAccessDenied);
        EXPECT_EQ(file, nullptr);
        OsList* list = nullptr;
        EXPECT_EQ(os.listOpen((route + u"\\").c_str(), &list), OsAccessDenied);
        EXPECT_EQ(os.listOpen((route + u"\\outsideDir\\").c_str(), &list), OsAccessDenied);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(os.folderCreate((route + u"\\made\\").c_str()), OsAccessDenied);
        EXPECT_EQ(os.fileDelete((route + u"\\outside.txt\\").c_str()), OsAccessDenied);
        EXPECT_EQ(os.folderRemove((route + u"\\outsideDir\\").c_str()), OsAccessDenied);
        ExpectOutsideUntouched();
    }
    OsFile* file = nullptr;
    EXPECT_EQ(os.fileOpen(nullptr, u"\\up\\", OpenRead, &file), OsAccessDenied) << "link to a file outside";
    EXPECT_EQ(os.fileOpen(nullptr, u"\\up\\", OpenWrite, &file), OsAccessDenied);
    ExpectOutsideUntouched();
}

TEST_F(ConfinementTest, DanglingLinksCreateNothingOutside) {
    // Creating through a link that names nothing yet would make its target.
    MakeLink("../new.txt", "dangling");
    MakeLink(base + "/new.txt", "danglingAbs");
    MakeLink("../made", "danglingDir");
    for (const char16_t* path : {u"\\dangling\\", u"\\danglingAbs\\"}) {
        OsFile* file = nullptr;
        EXPECT_EQ(os.fileOpen(nullptr, path, OpenWrite, &file), OsAccessDenied);
        EXPECT_EQ(file, nullptr);
    }
    // The link's own name is taken, but it names no folder that can be entered.
    EXPECT_EQ(os.folderCreate(u"\\danglingDir\\"), OsAccessDenied);
    EXPECT_EQ(os.folderCreate(u"\\danglingDir\\sub\\"), OsAccessDenied);
    ExpectOutsideUntouched();
}

TEST_F(ConfinementTest, MalformedPathsAreRefused) {
    const std::u16string paths[] = {
        u"",
        u"outside.txt",            // no leading separator
        u"\\\\outside.txt\\",      // empty first component
        u"\\Docs\\\\",             // empty last component
        u"\\Docs\\\\deep\\",       // empty component inside
        u"\\/etc/passwd\\",        // looks absolute on Linux
        u"\\Docs/deep\\",          // "/" would be a second separator
        u"\\bad\xD800name\\",      // unpaired surrogate
    };
    for (const std::u16string& path : paths) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        OsFile* file = nullptr;
        EXPECT_EQ(os.fileOpen(nullptr, path.c_str(), OpenWrite, &file), OsAccessDenied);
        OsList* list = nullptr;
        EXPECT_EQ(os.listOpen(path.c_str(), &list), OsBadArgument);
        EXPECT_EQ(os.folderCreate(path.c_str()), OsBadArgument);
        EXPECT_EQ(os.folderRemove(path.c_str()), OsBadArgument);
        EXPECT_EQ(os.fileDelete(path.c_str()), OsBadArgument);
    }
    EXPECT_EQ(os.folderCreate(nullptr), OsBadArgument);
    EXPECT_EQ(os.fileDelete(nullptr), OsBadArgument);
    ExpectOutsideUntouched();
    EXPECT_TRUE(IsFolder("Docs/deep"));
}

TEST_F(ConfinementTest, LinksAndParentsThatStayInsideWork) {
    const char16_t* files[] = {u"\\Docs\\sibling\\s.txt\\", u"\\Docs\\..\\Shared\\s.txt\\",
                               u"\\Docs\\deep\\..\\..\\Shared\\s.txt\\"};
    for (const char16_t* path : files) {
        OsFile* file = nullptr;
        ASSERT_EQ(os.fileOpen(nullptr, path, OpenRead, &file), OsOk);
        char room[6];
        uint32_t count = 0;
        EXPECT_EQ(os.fileRead(file, room, 6, &count), OsOk);
        EXPECT_EQ(std::string(room, 6), "shared");
        EXPECT_EQ(os.fileClose(file), OsOk);
    }
    EXPECT_EQ(os.folderCreate(u"\\Docs\\sibling\\new\\"), OsOk);
    EXPECT_TRUE(IsFolder("Shared/new"));

    OsList* list = nullptr;
    ASSERT_EQ(os.listOpen(u"\\Docs\\sibling\\", &list), OsOk);
    EXPECT_EQ(os.listClose(list), OsOk);
    ASSERT_EQ(os.listOpen(u"\\Docs\\..\\", &list), OsOk);
    EXPECT_EQ(os.listClose(list), OsOk);
}

TEST_F(ConfinementTest, ListingShowsLinksAsWhatTheyReachInside) {
    std::map<std::u16string, DirEntry> entries;
    OsList* list = nullptr;
    DirEntry entry;
    for (const char16_t* folder : {u"\\", u"\\Docs\\"}) {
        ASSERT_EQ(os.listOpen(folder, &list), OsOk);
        while (os.listNext(list, &entry) == OsOk)
            entries[entry.name] = entry;
        os.listClose(list);
    }
    EXPECT_EQ(entries[u"sibling"].attributes & DirAttrFolder, DirAttrFolder) << "a folder inside, through a link";
    // Links that lead outside are shown as the links themselves: nothing of
    // what lies outside (a folder, a file's size) shows through.
    EXPECT_EQ(entries[u"out"].attributes & DirAttrFolder, 0u);
    EXPECT_EQ(entries[u"outAbs"].attributes & DirAttrFolder, 0u);
    EXPECT_EQ(entries[u"up"].size, std::string("../outside.txt").size());
}

TEST_F(ConfinementTest, AbsoluteLinksAreRefusedEvenWhenTheyNameAFolderInside) {
    // An absolute target is resolved from the system's root, which lies above
    // the served root, so it is refused like any link that leaves.
    OsList* list = nullptr;
    EXPECT_EQ(os.listOpen(u"\\absIn\\", &list), OsAccessDenied);
    OsFile* file = nullptr;
    EXPECT_EQ(os.fileOpen(nullptr, u"\\absIn\\s.txt\\", OpenRead, &file), OsAccessDenied);
}

// The served folder is the one found first: renamed, replaced by another of
// its name, or another named by FVO_ROOT, it stays the one served. The
// moves happen in a child, which puts everything back before it ends.
TEST_F(ConfinementTest, TheRootStaysTheFolderFirstOpened) {
    MakeFile("a.txt", "first");
    OsList* list = nullptr;
    ASSERT_EQ(os.listOpen(u"\\", &list), OsOk);  // the layer has its root now
    os.listClose(list);
    const std::string moved = base + "/moved";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int step = 0;
        if (rename(root.c_str(), moved.c_str()) == 0 && ++step && mkdir(root.c_str(), 0755) == 0 && ++step) {
            WriteAt(root + "/a.txt", "second");
            setenv("FVO_ROOT", (base + "/outsideDir").c_str(), 1);
            OsFile* file = nullptr;
            char room[5];
            uint32_t count = 0;
            if (os.fileOpen(nullptr, u"\\a.txt\\", OpenReadOnly, &file) == OsOk && ++step &&
                os.fileRead(file, room, 5, &count) == OsOk && std::string(room, 5) == "first")
                ++step;
            os.fileClose(file);
            unlink((root + "/a.txt").c_str());
            rmdir(root.c_str());
        }
        rename(moved.c_str(), root.c_str());
        _exit(step);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4) << "the step reached";
    EXPECT_EQ(Content("a.txt"), "first") << "the root is back in its place";
}

}  // namespace
