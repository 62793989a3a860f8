#include <functional>
#include <string>

#include "osdep_table.h"
#include "served_root_fixture.h"

namespace {

using FolderChangeTest = ServedRootTest;

TEST_F(FolderChangeTest, CreatesFolders) {
    MakeFolder("Docs");
    MakeFile("a.txt", "x");
    struct Case {
        const char16_t* path;
        OsStatus status;
        const char* folder;  // what must be a folder afterwards, or none
    };
    const Case cases[] = {
        {u"\\New\\", OsOk, "New"},
        {u"\\Docs\\Photos\\", OsOk, "Docs/Photos"},
        {u"\\Docs\\Music", OsOk, "Docs/Music"},  // no final separator
        {u"\\Caf\u00E9\\", OsOk, "Caf\xC3\xA9"},
        {u"\\\U0001F600\\", OsOk, "\xF0\x9F\x98\x80"},  // a surrogate pair is one character on disk
        {u"\\Docs\\", OsExists, "Docs"},
        {u"\\", OsExists, nullptr},  // the root
        {u"\\a.txt\\", OsAccessDenied, nullptr},  // a file is no folder to enter
        {u"\\nowhere\\sub\\", OsNotFound, nullptr},
        {u"\\a.txt\\sub\\", OsNotFound, nullptr},  // a file in the middle of the path
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os.folderCreate(c.path), c.status) << (c.folder ? c.folder : "");
        if (c.folder) {
            EXPECT_TRUE(IsFolder(c.folder)) << c.folder;
        }
    }
    EXPECT_FALSE(Exists("nowhere"));
}

TEST_F(FolderChangeTest, RemovesOnlyEmptyFoldersAndNeverTheRoot) {
    MakeFolder("Empty");
    MakeFolder("Full");
    MakeFile("Full/a.txt", "x");
    MakeFile("b.txt", "x");
    struct Case {
        const char16_t* path;
        OsStatus status;
    };
    const Case cases[] = {
        {u"\\Empty\\", OsOk},
        {u"\\Full\\", OsNotEmpty},
        {u"\\Missing\\", OsNotFound},
        {u"\\b.txt\\", OsNotFound},  // not a folder
        {u"\\", OsAccessDenied},
        {u"\\Full\\..\\", OsAccessDenied},  // the root by another name
        {u"\\Full\\.\\", OsAccessDenied},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os.folderRemove(c.path), c.status);
    EXPECT_FALSE(Exists("Empty"));
    EXPECT_TRUE(IsFolder("Full"));
    EXPECT_TRUE(Exists("b.txt"));
}

TEST_F(FolderChangeTest, DeletesFilesButNotFoldersOrTheRoot) {
    MakeFolder("Docs");
    MakeFile("Docs/a.txt", "x");
    MakeFile("b.txt", "x");
    MakeFolder("Empty");
    MakeFile("target.txt", "kept");
    MakeLink("target.txt", "link.txt");
    struct Case {
        const char16_t* path;
        OsStatus status;
    };
    const Case cases[] = {
        {u"\\Docs\\a.txt\\", OsOk},
        {u"\\b.txt", OsOk},
        {u"\\Empty\\", OsAccessDenied},  // a folder: the engine then removes it as one
        {u"\\Docs\\missing.txt\\", OsNotFound},
        {u"\\", OsAccessDenied},
        {u"\\Docs\\..\\", OsAccessDenied},
        {u"\\link.txt\\", OsOk},  // the link goes, not what it points to
    };
    for (const Case& c : cases)
        EXPECT_EQ(os.fileDelete(c.path), c.status);
    EXPECT_FALSE(Exists("Docs/a.txt"));
    EXPECT_FALSE(Exists("b.txt"));
    EXPECT_TRUE(IsFolder("Empty"));
    EXPECT_FALSE(Exists("link.txt"));
    EXPECT_EQ(Content("target.txt"), "kept");
}

}  // namespace
