#include <map>
#include <string>

#include "hex_equal.h"
#include "osdep_table.h"
#include "served_root_fixture.h"

namespace {

OsList* const NoList = reinterpret_cast<OsList*>(0x5A5A);
constexpr uint32_t UntouchedSize = 0xDEADBEEF;

uint64_t Ticks(const FileTime& time) {
    return static_cast<uint64_t>(time.high) << 32 | time.low;
}

std::string Utf8(const char16_t* text) {
    uint8_t room[1024];
    uint32_t count = sizeof room;
    int32_t length = 0;
    while (text[length])
        length++;
    if (length == 0 || os.textToUtf8(text, length, room, &count) != OsOk)
        return "";
    return std::string(reinterpret_cast<char*>(room), count);
}

class FolderListTest : public ServedRootTest {
protected:
    // Every entry of the folder, by UTF-8 name; fails the test on a duplicate.
    std::map<std::string, DirEntry> ListAll(const char16_t* path) {
        std::map<std::string, DirEntry> entries;
        OsList* list = nullptr;
        EXPECT_EQ(os.listOpen(path, &list), OsOk);
        if (!list)
            return entries;
        DirEntry entry;
        entry.size = UntouchedSize;
        while (os.listNext(list, &entry) == OsOk) {
            EXPECT_TRUE(entries.emplace(Utf8(entry.name), entry).second);
            entry.size = UntouchedSize;
        }
        EXPECT_EQ(os.listNext(list, &entry), OsNotFound) << "again after the end";
        EXPECT_EQ(os.listClose(list), OsOk);
        return entries;
    }
};

TEST_F(FolderListTest, EmptyFolderOpensWithNoEntries) {
    MakeFolder("Empty");
    OsList* list = nullptr;
    ASSERT_EQ(os.listOpen(u"\\Empty\\", &list), OsOk);
    DirEntry entry;
    EXPECT_EQ(os.listNext(list, &entry), OsNotFound);
    EXPECT_EQ(os.listNext(list, &entry), OsNotFound);
    EXPECT_EQ(os.listClose(list), OsOk);
}

TEST_F(FolderListTest, WhatIsNoFolderDoesNotOpen) {
    MakeFile("a.txt", "x");
    struct Case {
        const char16_t* path;
        OsStatus status;
    };
    const Case cases[] = {
        {u"\\Missing\\", OsNotFound},
        {u"\\a.txt\\", OsNotFound},  // a file, not a folder
        {u"\\a.txt\\sub\\", OsNotFound},
        {u"Docs\\", OsBadArgument},  // not a host path
    };
    for (const Case& c : cases) {
        OsList* list = NoList;
        EXPECT_EQ(os.listOpen(c.path, &list), c.status);
        EXPECT_EQ(list, NoList);
    }
}

TEST_F(FolderListTest, ListsEachEntryOnceWithItsKind) {
    MakeFolder("Docs");
    MakeFolder("Docs/Photos");
    MakeFile("Docs/notes.txt", std::string(1234, 'n'));
    MakeFile("Docs/locked.txt", "r", 0444);
    auto entries = ListAll(u"\\Docs\\");
    ASSERT_EQ(entries.size(), 3u);

    const DirEntry& photos = entries["Photos"];
    EXPECT_EQ(photos.attributes, DirAttrFolder);
    const DirEntry& notes = entries["notes.txt"];
    EXPECT_EQ(notes.attributes, 0u);
    EXPECT_EQ(notes.validFields, DirValidSize | DirValidCreated | DirValidAccessed | DirValidModified);
    EXPECT_EQ(notes.size, 1234u);
    EXPECT_EQ(entries["locked.txt"].attributes, DirAttrReadOnly);
}

TEST_F(FolderListTest, ListsTheRoot) {
    MakeFolder("Docs");
    MakeFile("a.txt", "x");
    auto entries = ListAll(u"\\");
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.count("Docs"), 1u);
    EXPECT_EQ(entries.count("a.txt"), 1u);
}

TEST_F(FolderListTest, TimesAreFileTimes) {
    MakeFile("dated.txt", "x");
    // 2006-12-31 23:59:59.5 modified, 2007-07-05 09:03:04 accessed (UTC).
    const timespec times[2] = {{1183626184, 0}, {1167609599, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, At("dated.txt").c_str(), times, 0), 0);
    auto entries = ListAll(u"\\");
    const DirEntry& dated = entries["dated.txt"];
    const uint64_t epoch = 116444736000000000;  // 1970 in 100 ns since 1601
    EXPECT_EQ(Ticks(dated.accessed), epoch + 1183626184ull * 10000000);
    EXPECT_EQ(Ticks(dated.modified), epoch + 1167609599ull * 10000000 + 5000000);

    char16_t text[32];
    EXPECT_EQ(os.timeFormat(&dated.modified, text), 16);
    EXPECT_TRUE(TextEqual(u"20061231T235959Z", text));
    EXPECT_GT(Ticks(dated.created), epoch + 1500000000ull * 10000000) << "birth or change time: now, not set above";
}

TEST_F(FolderListTest, EntryOf4GiBOrMoreHasNoSize) {
    MakeFile("huge.bin", "");
    ASSERT_EQ(truncate(At("huge.bin").c_str(), 4LL << 30), 0);  // sparse
    MakeFile("edge.bin", "");
    ASSERT_EQ(truncate(At("edge.bin").c_str(), 0xFFFFFFFFLL), 0);  // the largest size that fits
    auto entries = ListAll(u"\\");
    EXPECT_EQ(entries["huge.bin"].validFields, DirValidCreated | DirValidAccessed | DirValidModified);
    EXPECT_EQ(entries["huge.bin"].size, UntouchedSize);
    EXPECT_EQ(entries["edge.bin"].validFields, DirValidSize | DirValidCreated | DirValidAccessed | DirValidModified);
    EXPECT_EQ(entries["edge.bin"].size, 0xFFFFFFFFu);
}

TEST_F(FolderListTest, NamesComeBackAsHostText) {
    struct Case {
        const char* onDisk;
        std::u16string listed;
    };
    const Case cases[] = {
        {"plain.txt", u"plain.txt"},
        {"Caf\xC3\xA9", u"Caf\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},          // four bytes: a surrogate pair
        {"bad\xFF" "byte", u"bad\uFFFDbyte"},          // not UTF-8: U+FFFD
        {"cut\xE2\x82", u"cut\uFFFD"},                 // a sequence cut short: one U+FFFD
        {"over\xC0\xAF", u"over\uFFFD\uFFFD"},         // overlong form
        {"sur\xED\xA0\x80", u"sur\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"back\\slash", u"back\\slash"},
    };
    for (const Case& c : cases)
        MakeFile(c.onDisk, "x");
    std::map<std::u16string, int> found;
    OsList* list = nullptr;
    ASSERT_EQ(os.listOpen(u"\\", &list), OsOk);
    DirEntry entry;
    while (os.listNext(list, &entry) == OsOk)
        found[entry.name]++;
    os.listClose(list);
    for (const Case& c : cases)
        EXPECT_EQ(found[c.listed], 1) << c.onDisk;
    EXPECT_EQ(found.size(), std::size(cases));
}

TEST_F(FolderListTest, LongestNameFitsTheRecord) {
    const std::string name(255, 'n');
    MakeFile(name, "x");
    auto entries = ListAll(u"\\");
    EXPECT_EQ(entries.count(name), 1u);
}

TEST_F(FolderListTest, CloseOfNoneIsOk) {
    EXPECT_EQ(os.listClose(nullptr), OsOk);
}

}  // namespace
