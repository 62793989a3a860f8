/*
 * Exercises folder listing through the `os` table: what can be opened as a list, and which names,
 * attributes, sizes and times come back for entries made on disk. A list goes from listOpen
 * through repeated listNext calls, which end with OsNotFound, to listClose; listEntrySize speaks
 * of the entry that listNext gave last, so it has to be asked before moving on. Entries arrive in
 * no order the tests rely on, so they are gathered into maps by name and checked afterwards.
 * Marker values placed in out-parameters show which fields a call left alone.
 */
#include <map>
#include <string>

#include "hex_equal.h"
#include "osdep_table.h"
#include "served_root_fixture.h"

namespace {

// Only compared, never followed: a failed listOpen must leave the caller's variable as it was, not
// set it to null.
OsList* const NoList = reinterpret_cast<OsList*>(0x5A5A);
// Put into a record's size before listNext. If it is still there afterwards, the call did not
// write the field; no file made here has this size.
constexpr uint32_t UntouchedSize = 0xDEADBEEF;

// Joins the two halves into one count of 100 ns steps. The cast comes first because shifting a
// 32-bit value by 32 is undefined.
uint64_t Ticks(const FileTime& time) {
    return static_cast<uint64_t>(time.high) << 32 | time.low;
}

// Gives "" for an empty text and for one that does not convert. On the way in count is the room
// available, on the way out the bytes used. 1024 is ample: even 255 units at three bytes each need
// only 765.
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
        // A failed open is already recorded as a test failure; going on would only hand null to
        // listNext.
        if (!list)
            return entries;
        DirEntry entry;
        entry.size = UntouchedSize;
        // Any status but OsOk ends the loop. The check behind it then tells a proper end from an
        // error, and that the end stays the end when asked again.
        while (os.listNext(list, &entry) == OsOk) {
            EXPECT_TRUE(entries.emplace(Utf8(entry.name), entry).second);
            // The map holds a copy of the record, so the marker can be set anew for the next
            // entry.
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
    // On disk even an empty folder has "." and "..", so OsNotFound on the first call shows that
    // neither is listed.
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
    // Checked before the lookups, because operator[] adds a blank record for a missing name. The
    // references taken below stay valid when a std::map grows.
    ASSERT_EQ(entries.size(), 3u);

    const DirEntry& photos = entries["Photos"];
    EXPECT_EQ(photos.attributes, DirAttrFolder);
    const DirEntry& notes = entries["notes.txt"];
    // Exactly zero: a plain writable file carries no attribute at all, neither folder nor
    // read-only.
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
    // A second is 10000000 ticks of 100 ns, so the half second adds 5000000. It must survive in
    // the record.
    EXPECT_EQ(Ticks(dated.modified), epoch + 1167609599ull * 10000000 + 5000000);

    char16_t text[32];
    // The return value is the text's length, 16 characters. The half second is dropped; rounding
    // up would give the first second of 2007.
    EXPECT_EQ(os.timeFormat(&dated.modified, text), 16);
    EXPECT_TRUE(TextEqual(u"20061231T235959Z", text));
    // utimensat cannot set this time, so only a lower bound is checked, one later than both times
    // set above.
    EXPECT_GT(Ticks(dated.created), epoch + 1500000000ull * 10000000) << "birth or change time: now, not set above";
}

// DirEntry keeps its 32-bit size (none from 4 GiB on); OsListEntrySize gives
// every size in full. The large files are sparse.
TEST_F(FolderListTest, SizesInTheRecordAndInFull) {
    struct Case {
        const char* name;
        long long size;     // -1: a folder
        bool recordSized;   // DirValidSize set, size in the record
    };
    // 0xFFFFFFFF is one byte below 4 GiB. Cut to 32 bits, 4 GiB would read as 0 and 5 GiB as 1
    // GiB, so from there on the record must not claim a size.
    const Case cases[] = {
        {"empty.bin", 0, true},
        {"small.bin", 1234, true},
        {"three.bin", 3LL << 30, true},
        {"edge.bin", 0xFFFFFFFFLL, true},  // the largest size that fits
        {"four.bin", 4LL << 30, false},
        {"five.bin", 5LL << 30, false},
        {"huge.bin", 1LL << 42, false},
        {"Folder", -1, false},
    };
    for (const Case& c : cases) {
        if (c.size < 0) {
            MakeFolder(c.name);
            continue;
        }
        MakeFile(c.name, "");
        ASSERT_EQ(truncate(At(c.name).c_str(), c.size), 0) << c.name;
    }
    MakeLink("Folder", "to-folder");
    MakeLink("five.bin", "to-five");

    std::map<std::string, std::pair<DirEntry, OsStatus>> found;
    std::map<std::string, uint64_t> fullSizes;
    OsList* list = nullptr;
    ASSERT_EQ(os.listOpen(u"\\", &list), OsOk);
    // 77 is the marker for the full size. The three refusals that follow must all leave it in
    // place.
    uint64_t size = 77;
    EXPECT_EQ(os.listEntrySize(list, &size), OsNotFound) << "before the first entry";
    EXPECT_EQ(os.listEntrySize(list, nullptr), OsBadArgument);
    EXPECT_EQ(os.listEntrySize(nullptr, &size), OsBadArgument);
    EXPECT_EQ(size, 77u);
    DirEntry entry;
    entry.size = UntouchedSize;
    while (os.listNext(list, &entry) == OsOk) {
        std::string name = Utf8(entry.name);
        size = 77;
        OsStatus status = os.listEntrySize(list, &size);
        // Asking must not use up or advance anything: the second answer has to match the first.
        EXPECT_EQ(os.listEntrySize(list, &size), status) << name << ": asked twice";
        found[name] = {entry, status};
        fullSizes[name] = size;
        entry.size = UntouchedSize;
    }
    size = 77;
    EXPECT_EQ(os.listEntrySize(list, &size), OsNotFound) << "after the last entry";
    EXPECT_EQ(size, 77u);
    os.listClose(list);

    const uint32_t times = DirValidCreated | DirValidAccessed | DirValidModified;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(found.count(c.name), 1u);
        // Entries are checked only after the list is closed, so everything here comes from the
        // copies made in the loop.
        const auto& [listed, status] = found[c.name];
        if (c.size < 0) {
            EXPECT_EQ(status, OsNotFound) << "a folder has no size";
            EXPECT_EQ(fullSizes[c.name], 77u);
            continue;
        }
        EXPECT_EQ(status, OsOk);
        EXPECT_EQ(fullSizes[c.name], uint64_t(c.size));
        EXPECT_EQ(listed.validFields, c.recordSized ? times | DirValidSize : times);
        // Without DirValidSize the field is not zeroed but keeps what the caller had in it; code
        // that reads it must look at validFields first.
        EXPECT_EQ(listed.size, c.recordSized ? uint32_t(c.size) : UntouchedSize);
    }
    // The two links are not in the table, so they are checked here. Each answers for what it
    // points to: no size for the folder, 5 GiB for the file, not the length of the link's own
    // text.
    EXPECT_EQ(found["to-folder"].second, OsNotFound) << "a link is listed as its target";
    EXPECT_EQ(found["to-five"].second, OsOk);
    EXPECT_EQ(fullSizes["to-five"], 5ull << 30);
}

// Every name comes back, each distinct: valid UTF-8 as its characters
// (controls and XML's reserved characters too: what to list is the
// listing's choice), each byte of what is not UTF-8 as a lone low surrogate
// U+DC00 + byte, which no valid name and no wire text gives.
TEST_F(FolderListTest, NamesComeBackAsHostText) {
    struct Case {
        const char* onDisk;
        std::u16string listed;
    };
    // Some literals are split because a hex escape takes every hex digit that follows: in
    // "\xFFbyte" the b would become part of the number. As an example of the mapping, the stray
    // bytes E2 82 are listed as DCE2 DC82, one unit for each byte.
    const Case cases[] = {
        {"plain.txt", u"plain.txt"},
        {"Caf\xC3\xA9", u"Caf\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                    // four bytes: a surrogate pair
        {"repl\xEF\xBF\xBD", u"repl\uFFFD"},                     // U+FFFD itself is a valid name
        {"bad\xFF" "byte", u"bad\xDCFF" u"byte"},                 // not UTF-8
        {"\x80", u"\xDC80"},                                     // a lone continuation byte
        {"cut\xE2\x82", u"cut\xDCE2\xDC82"},                     // a sequence cut short
        {"cut\xE2" "A", u"cut\xDCE2" u"A"},                       // ... by an ASCII byte
        {"over\xC0\xAF", u"over\xDCC0\xDCAF"},                   // overlong form
        {"sur\xED\xA0\x80", u"sur\xDCED\xDCA0\xDC80"},           // an encoded surrogate
        {"big\xF4\x90\x80\x80", u"big\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
        {"ctl\x01name", u"ctl\x01name"},
        {"tab\tcr\rlf\n", u"tab\tcr\rlf\n"},
        {"non\xEF\xBF\xBE", u"non\uFFFE"},
        {"]]>&<\"'", u"]]>&<\"'"},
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
    // With each expected name found once, an equal count means that nothing else was listed.
    EXPECT_EQ(found.size(), std::size(cases));

    // No host path reaches a name that is not UTF-8.
    OsFile* file = nullptr;
    // The file does exist on disk, so the refusal is not for want of it: the listed form of such a
    // name cannot be turned back into a path.
    EXPECT_NE(os.fileOpen(nullptr, u"\\bad\xDCFF" u"byte\\", OpenRead, &file), OsOk);
    EXPECT_EQ(file, nullptr);
}

TEST_F(FolderListTest, LongestNameFitsTheRecord) {
    // 255 bytes is the longest file name Linux allows. In ASCII it also needs the most UTF-16
    // units, one for each byte, as longer UTF-8 sequences give fewer units than bytes.
    const std::string name(255, 'n');
    MakeFile(name, "x");
    auto entries = ListAll(u"\\");
    EXPECT_EQ(entries.count(name), 1u);
}

TEST_F(FolderListTest, CloseOfNoneIsOk) {
    // Unlike fileClose, which answers null with OsBadArgument.
    EXPECT_EQ(os.listClose(nullptr), OsOk);
}

}  // namespace
