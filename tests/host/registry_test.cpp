// The registry store over registry.reg: REGEDIT4 round trip, value types,
// query sizes, atomic saves that keep the administrator's lines and edits on
// disk, saves that fail, and the limits of what a file may hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "fvplatform.h"
#include "fvplatform_host.h"
#include "registry_file.h"  // the parser's limits
#include "test_support.h"

namespace {

using test::Bytes;
using test::BytesEqual;
using test::FileText;
using test::FileWrite;

// Runs the FvReg calls against a registry.reg in a temporary folder, then checks both what the
// calls answer and the exact text they leave on disk. The fixture points FVO_STATE_DIR at that
// folder. A test writes the file by hand, opens a key, sets or queries values, and reads the file
// back without the store in between. Saves happen inside the set and create calls, so the file can
// be compared straight after them. Opening a key is the point where outside edits are picked up,
// so the order of file write and open matters in each test. ServiceFile is already spelled as the
// store writes it, so an unchanged value keeps its bytes.
const char ServiceFile[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]\n"
    "\"Dll\"=\"libfvobexsvc.so\"\n"
    "\"Prefix\"=\"FVO\"\n"
    "\"Index\"=dword:00000000\n"
    "\"Enabled\"=dword:00000001\n"
    "\"Authenticated\"=dword:00000001\n"
    "\"Encrypted\"=dword:00000001\n";

// Copies the value in the machine's own byte order, the form the calls take and give: on a
// little-endian machine Dword(1) is 01 00 00 00.
Bytes Dword(uint32_t value) {
    Bytes bytes(4);
    memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Counts the closing NUL as part of the data: u"FVO" makes (3 + 1) * 2 = 8 bytes. Text handed over
// without that NUL is stored in another form, as the "text without NUL" case below shows.
Bytes Text(const std::u16string& text) {
    Bytes bytes((text.size() + 1) * 2);
    memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable has to be set before the first registry call of a test, or that call would
        // work on another state folder.
        setenv("FVO_STATE_DIR", dir_.path().c_str(), 1);
        file_ = dir_.path() + "/registry.reg";
    }
    // The variable belongs to the whole process, so it is taken back for the tests that run next.
    void TearDown() override {
        unsetenv("FVO_STATE_DIR");
    }

    // Returns 0 when the open fails. The failure is recorded with EXPECT because a gtest ASSERT
    // cannot be used in a function that returns a value.
    FvKey Open(const char16_t* path) {
        FvKey key = 0;
        EXPECT_EQ(0, FvRegOpenKey(FvKeyLocalMachine, path, &key));
        return key;
    }

    // Value bytes and type, or the query's error.
    int32_t Query(FvKey key, const char16_t* name, uint32_t* type, Bytes* data) {
        uint32_t size = 0;
        // The first call passes no buffer and only learns the size; the second fetches that many
        // bytes. A missing value ends here with the error and leaves the caller's data as it was.
        int32_t result = FvRegQueryValue(key, name, type, nullptr, &size);
        if (result != 0)
            return result;
        data->assign(size, 0);
        return FvRegQueryValue(key, name, type, data->data(), &size);
    }

    test::TempDir dir_;
    // The full path of registry.reg, set in SetUp. Tests use it to write and read the file behind
    // the store's back.
    std::string file_;
};

TEST_F(RegistryTest, ReadsTheServiceKeyAndWritesItBackUnchanged) {
    FileWrite(file_, ServiceFile);
    FvKey key = Open(u"Services\\fvobexsvc");
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(0, Query(key, u"Dll", &type, &data));
    EXPECT_EQ(FvRegString, type);
    EXPECT_TRUE(BytesEqual(Text(u"libfvobexsvc.so"), data.data(), data.size()));
    ASSERT_EQ(0, Query(key, u"authenticated", &type, &data));  // names ignore case
    EXPECT_EQ(FvRegDword, type);
    EXPECT_TRUE(BytesEqual(Dword(1), data.data(), data.size()));

    // Values the file holds already leave it alone; a save of another
    // value writes everything else as it came in.
    struct stat before;
    // The inode tells whether a save took place: a save puts a new file in place, so an equal
    // number after the two sets and the flush means that nothing was written.
    ASSERT_EQ(0, stat(file_.c_str(), &before));
    const Bytes zero = Dword(0);
    ASSERT_EQ(0, FvRegSetValue(key, u"Index", FvRegDword, zero.data(), 4));
    const Bytes one = Dword(1);
    ASSERT_EQ(0, FvRegSetValue(key, u"Enabled", FvRegDword, one.data(), 4));
    ASSERT_EQ(0, FvRegFlushKey(key));
    struct stat after;
    ASSERT_EQ(0, stat(file_.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    // Two real saves, to 0 and back to 1. The text must end up byte for byte as it began, which
    // also shows that the other lines were carried over.
    ASSERT_EQ(0, FvRegSetValue(key, u"Encrypted", FvRegDword, zero.data(), 4));
    ASSERT_EQ(0, FvRegSetValue(key, u"Encrypted", FvRegDword, one.data(), 4));
    EXPECT_EQ(ServiceFile, FileText(file_));
    EXPECT_EQ(0, FvRegCloseKey(key));
}

// Each value as it is set through the API, and the line it makes in the file.
struct ValueCase {
    const char* label;
    uint32_t type;
    Bytes data;
    // The whole line expected in the file, without its line end. The value is named v in each
    // case.
    const char* line;
};

TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughTheFile) {
    // A string is written in quotes only if it ends in a NUL and can be turned into UTF-8;
    // otherwise its raw bytes go out as hex(1). A dword that is not four bytes long becomes hex(4)
    // in the same way. Type 3 is plain hex, and other types carry their number in hexadecimal, so
    // 11 gives hex(b).
    const ValueCase cases[] = {
        {"dword", FvRegDword, Dword(0xDEADBEEF), "\"v\"=dword:deadbeef"},
        {"text", FvRegString, Text(u"plain"), "\"v\"=\"plain\""},
        {"escapes", FvRegString, Text(u"a\"b\\c\nd\te"), "\"v\"=\"a\\\"b\\\\c\\nd\\te\""},
        {"non-ASCII", FvRegString, Text(u"Gr\u00fc\u00dfe \u20ac \U0001F600"),
         "\"v\"=\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"empty text", FvRegString, Text(u""), "\"v\"=\"\""},
        {"text without NUL", FvRegString, Bytes{'a', 0}, "\"v\"=hex(1):61,00"},
        {"lone surrogate", FvRegString, Bytes{0x00, 0xD8, 0, 0}, "\"v\"=hex(1):00,d8,00,00"},
        {"binary", 3, Bytes{1, 0xAB}, "\"v\"=hex:01,ab"},
        {"short dword", FvRegDword, Bytes{7}, "\"v\"=hex(4):07"},
        {"other type", 11, Bytes{}, "\"v\"=hex(b):"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without a file. Creating a key must work then too, and the save makes
        // the file with its REGEDIT4 header.
        unlink(file_.c_str());
        FvKey key = 0;
        ASSERT_EQ(0, FvRegCreateKey(FvKeyLocalMachine, u"K", &key, nullptr));
        ASSERT_EQ(0, FvRegSetValue(key, u"v", c.type, c.data.data(), static_cast<uint32_t>(c.data.size())));
        FvRegCloseKey(key);
        // The key K and the value each cause a save of their own, and the file is complete before
        // any flush is asked for.
        EXPECT_EQ(std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n") + c.line + "\n", FileText(file_));

        // Read back by a store that starts from the file alone.
        FileWrite(file_, FileText(file_) + "\n");
        // The blank line added just above changes the file, so this open has to parse it again
        // instead of answering from what the set call left in memory.
        key = Open(u"K");
        uint32_t type = 0;
        Bytes data;
        ASSERT_EQ(0, Query(key, u"v", &type, &data));
        EXPECT_EQ(c.type, type);
        EXPECT_TRUE(BytesEqual(c.data, data.data(), data.size()));
        FvRegCloseKey(key);
    }
}

TEST_F(RegistryTest, QueryStatesSizesAndMissingValues) {
    FileWrite(file_, ServiceFile);
    FvKey key = Open(u"Services\\fvobexsvc");
    uint8_t room[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t size = sizeof(room);
    uint32_t type = 0;
    // Four bytes of room are too few for the eight of "FVO". The call reports the size needed and
    // leaves the buffer alone, so a caller can retry with a larger one.
    EXPECT_EQ(FvErrorMoreData, FvRegQueryValue(key, u"Prefix", &type, room, &size));
    EXPECT_EQ(8u, size);  // "FVO" and its NUL in UTF-16
    EXPECT_TRUE(BytesEqual(Bytes{0xEE, 0xEE, 0xEE, 0xEE}, room, 4));
    size = 4;
    EXPECT_EQ(0, FvRegQueryValue(key, u"Enabled", &type, room, &size));
    EXPECT_EQ(4u, size);
    // With no places for type, data or size the query still succeeds, which makes it a plain test
    // of whether the value exists.
    EXPECT_EQ(0, FvRegQueryValue(key, u"Enabled", nullptr, nullptr, nullptr));
    EXPECT_EQ(FvErrorFileNotFound, FvRegQueryValue(key, u"Missing", &type, room, &size));
    FvRegCloseKey(key);

    FvKey other = 0;
    EXPECT_EQ(FvErrorFileNotFound, FvRegOpenKey(FvKeyLocalMachine, u"Services\\absent", &other));
    // 12345 is no handle from an open call, and the query must say so instead of reporting a
    // missing value.
    EXPECT_EQ(FvErrorInvalidHandle, FvRegQueryValue(12345, u"Enabled", &type, room, &size));
    // The doubled backslash makes an empty path component. That is a malformed path, not an absent
    // key, and gets a different error.
    EXPECT_EQ(FvErrorInvalidParameter, FvRegOpenKey(FvKeyLocalMachine, u"Services\\\\fvobexsvc", &other));
}

TEST_F(RegistryTest, CreateMakesParentsAndEnumListsChildren) {
    FvKey key = 0;
    int created = 0;
    ASSERT_EQ(0, FvRegCreateKey(FvKeyLocalMachine, u"Services\\one", &key, &created));
    EXPECT_EQ(1, created);
    FvRegCloseKey(key);
    ASSERT_EQ(0, FvRegCreateKey(FvKeyLocalMachine, u"Services\\two", &key, &created));
    FvRegCloseKey(key);
    // Key names ignore case, so this opens the existing key and reports created as 0. The spelling
    // from the first creation is kept, as the enumeration and the file text below show.
    ASSERT_EQ(0, FvRegCreateKey(FvKeyLocalMachine, u"services\\ONE", &key, &created));
    EXPECT_EQ(0, created);
    FvRegCloseKey(key);

    FvKey services = Open(u"Services");
    char16_t name[8];
    uint32_t length = 8;
    // The length counts characters, not bytes. It goes in as the room available, NUL included, and
    // comes out as the length without the NUL: 8 in, 3 out for "one".
    ASSERT_EQ(0, FvRegEnumKey(services, 0, name, &length));
    EXPECT_EQ(std::u16string(u"one"), std::u16string(name));
    EXPECT_EQ(3u, length);
    length = 3;
    // Room for three characters cannot hold "two" and its NUL. On this error the length comes back
    // as 4, the NUL included, so the next call can pass it on unchanged.
    EXPECT_EQ(FvErrorMoreData, FvRegEnumKey(services, 1, name, &length));
    EXPECT_EQ(4u, length);
    ASSERT_EQ(0, FvRegEnumKey(services, 1, name, &length));
    EXPECT_EQ(std::u16string(u"two"), std::u16string(name));
    length = 8;
    // Two children have the indexes 0 and 1; the first index past them ends the enumeration.
    EXPECT_EQ(FvErrorNoMoreItems, FvRegEnumKey(services, 2, name, &length));
    FvRegCloseKey(services);
    // Empty keys are kept; their parent is implied.
    EXPECT_EQ("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Services\\one]\n\n[HKEY_LOCAL_MACHINE\\Services\\two]\n",
              FileText(file_));
}

TEST_F(RegistryTest, SaveReplacesTheFileWholeAndKeepsItsMode) {
    FileWrite(file_, ServiceFile);
    // Saving makes a new file, which would get default permissions unless the old mode were
    // carried over to it.
    chmod(file_.c_str(), 0640);
    struct stat before;
    ASSERT_EQ(0, stat(file_.c_str(), &before));
    FvKey key = Open(u"Services\\fvobexsvc");
    const Bytes zero = Dword(0);
    ASSERT_EQ(0, FvRegSetValue(key, u"Enabled", FvRegDword, zero.data(), 4));
    FvRegCloseKey(key);
    struct stat after;
    ASSERT_EQ(0, stat(file_.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
    EXPECT_EQ(0640u, after.st_mode & 07777);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        (void)entry;
        ++entries;
    }
    // Only registry.reg itself may remain in the folder.
    EXPECT_EQ(1u, entries);  // no temporary file left behind
    EXPECT_NE(std::string::npos, FileText(file_).find("\"Enabled\"=dword:00000000\n"));
}

TEST_F(RegistryTest, AnEditOnDiskCountsFromTheNextOpen) {
    FileWrite(file_, ServiceFile);
    FvKey key = Open(u"Services\\fvobexsvc");
    std::string edited = ServiceFile;
    // The text replaced is 24 characters long: 9 for the quoted name, 1 for the equals sign, 6 for
    // "dword:" and 8 digits. The file keeps its size, so the size alone does not give the edit
    // away.
    edited.replace(edited.find("\"Enabled\"=dword:00000001"), 24, "\"Enabled\"=dword:00000000");
    FileWrite(file_, edited);

    uint32_t value = 9;
    uint32_t size = 4;
    ASSERT_EQ(0, FvRegQueryValue(key, u"Enabled", nullptr, reinterpret_cast<uint8_t*>(&value), &size));
    EXPECT_EQ(1u, value);  // an open key reads the store as it was
    // Opening any key is what makes the store look at the disk again. The key opened earlier stays
    // valid beside it.
    FvKey again = Open(u"Services\\fvobexsvc");
    ASSERT_EQ(0, FvRegQueryValue(again, u"Enabled", nullptr, reinterpret_cast<uint8_t*>(&value), &size));
    EXPECT_EQ(0u, value);
    FvRegCloseKey(again);
    FvRegCloseKey(key);
}

TEST_F(RegistryTest, AFailedSaveFailsTheWriteAndTheFlushUntilItWorks) {
    FileWrite(file_, ServiceFile);
    FvKey key = Open(u"Services\\fvobexsvc");
    std::filesystem::remove_all(dir_.path());  // nowhere to save to

    const Bytes zero = Dword(0);
    // The set call reports the failed save itself, but the change is not dropped: it stays pending
    // for the flushes that follow.
    EXPECT_NE(0, FvRegSetValue(key, u"Enabled", FvRegDword, zero.data(), 4));
    EXPECT_NE(0, FvRegFlushKey(key));
    // The second flush must fail like the first. A flush that forgot the pending change after one
    // failure would report success here with nothing saved.
    EXPECT_NE(0, FvRegFlushKey(key));

    // The folder comes back with the file as it was: the change goes on top.
    std::filesystem::create_directory(dir_.path());
    FileWrite(file_, ServiceFile);
    // This flush writes the pending change into the file that is there now, without the value
    // being set again.
    EXPECT_EQ(0, FvRegFlushKey(key));
    EXPECT_NE(std::string::npos, FileText(file_).find("\"Enabled\"=dword:00000000\n"));
    FvRegCloseKey(key);
}

// Files that do not read as REGEDIT4, and the line that is named.
struct BadFileCase {
    std::string text;
    int line;
};

TEST_F(RegistryTest, AFileThatCannotBeReadIsNeitherUsedNorOverwritten) {
    const BadFileCase cases[] = {
        {"", 1},
        {"Windows Registry Editor\n", 1},
        {"REGEDIT4\n\"v\"=dword:1\n", 2},                             // a value before any key
        {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\n", 2},                    // another root
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a\\\\b]\n", 2},              // an empty component
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=dword:123456789\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=\"open\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=\"\\q\"\n", 3},    // an unknown escape
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=\"\xc3\x28\"\n", 3},  // broken UTF-8
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=hex:01,\\\n  02,\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=-\n", 3},
    };
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.text);
        FileWrite(file_, c.text);
        FvKey key = 0;
        // A create call is used because it would normally save. It has to fail here, or the store
        // would replace a file it could not understand and its contents would be lost.
        EXPECT_NE(0, FvRegCreateKey(FvKeyLocalMachine, u"a", &key, nullptr));
        EXPECT_EQ(file_ + ": line " + std::to_string(c.line) + " cannot be read", FvRegistryProblem());
        EXPECT_EQ(c.text, FileText(file_));
    }
    // Lines continued, comments and blank lines are fine, and so is CRLF.
    FileWrite(file_, "; made by hand\r\nREGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\a]\r\n\"v\"=hex:01,\\\r\n  02\r\n@=\"d\"\r\n");
    // The problem text is worked out anew for the file now on disk, so it clears once the file is
    // repaired, with no restart.
    EXPECT_EQ("", FvRegistryProblem());
    FvKey key = Open(u"a");
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(0, Query(key, u"v", &type, &data));
    EXPECT_TRUE(BytesEqual(Bytes{1, 2}, data.data(), data.size()));
    // The empty name stands for the key's default value, which the file writes as @.
    ASSERT_EQ(0, Query(key, u"", &type, &data));
    EXPECT_TRUE(BytesEqual(Text(u"d"), data.data(), data.size()));
    FvRegCloseKey(key);
}

TEST_F(RegistryTest, AFileThatIsNotPlainIsRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until a writer appears. None ever comes here, so
    // a store that simply opened the path would hang the test.
    ASSERT_EQ(0, mkfifo(file_.c_str(), 0600));
    FvKey key = 0;
    EXPECT_NE(0, FvRegOpenKey(FvKeyLocalMachine, u"Services", &key));
    EXPECT_EQ(file_ + ": not a regular file", FvRegistryProblem());
    std::filesystem::remove(file_);
    FileWrite(file_, ServiceFile);
    EXPECT_EQ("", FvRegistryProblem());
}

TEST_F(RegistryTest, AFolderThatCannotBeReachedForAWhileIsUsedAgainAfterwards) {
    // The state folder is a link; pointing it at itself makes stat fail.
    const std::string real = dir_.path() + "/real";
    const std::string link = dir_.path() + "/link";
    std::filesystem::create_directory(real);
    FileWrite(real + "/registry.reg", ServiceFile);
    std::filesystem::create_directory_symlink(real, link);
    // The store now goes through the link, and the temporary folder itself no longer serves as the
    // state folder.
    setenv("FVO_STATE_DIR", link.c_str(), 1);
    FvRegCloseKey(Open(u"Services\\fvobexsvc"));

    std::filesystem::remove(link);
    // A link to itself cannot be resolved. This is an unreachable folder, not a missing file, so
    // the open must fail instead of carrying on with an empty registry.
    std::filesystem::create_directory_symlink(link, link);
    FvKey key = 0;
    EXPECT_NE(0, FvRegOpenKey(FvKeyLocalMachine, u"Services\\fvobexsvc", &key));

    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(real, link);
    // The file has not changed since the first open. That must not lead the store to keep the
    // failure from the time in between.
    FvRegCloseKey(Open(u"Services\\fvobexsvc"));  // the same file as before
    EXPECT_EQ("", FvRegistryProblem());
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
    FvKey key = 0;
    ASSERT_EQ(0, FvRegCreateKey(FvKeyLocalMachine, u"K", &key, nullptr));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The four threads share one key handle. Each also opens and closes K on every round, so
        // looking at the file again is mixed in with the other threads' saves.
        threads.emplace_back([key, t] {
            for (uint32_t i = 0; i < 20; ++i) {
                std::u16string name = u"t";
                name += static_cast<char16_t>(u'0' + t);
                name += static_cast<char16_t>(u'a' + i);
                FvRegSetValue(key, name.c_str(), FvRegDword, reinterpret_cast<const uint8_t*>(&i), 4);
                FvKey opened = 0;
                FvRegOpenKey(FvKeyLocalMachine, u"K", &opened);
                FvRegCloseKey(opened);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    FvRegCloseKey(key);
    const std::string text = FileText(file_);
    EXPECT_NE(std::string::npos, text.find("\"t0a\"=dword:00000000"));
    // Thread 3 ends with i = 19: 'a' + 19 is 't', and 19 is 13 in hexadecimal.
    EXPECT_NE(std::string::npos, text.find("\"t3t\"=dword:00000013"));
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // Three lines for the header, the blank line and the key, then 4 threads times 20 values. A
    // lost update would make the count smaller.
    EXPECT_EQ(3u + 80u, lines);
}

TEST_F(RegistryTest, ACommentThatEndsInABackslashContinuesNothing) {
    const std::string file =
        "REGEDIT4\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]\n"
        "; was: \"Old\"=hex:01,\\\n"
        "\"Enabled\"=dword:00000001\n"
        "\"Dll\"=\"libfvobexsvc.so\"\n";
    FileWrite(file_, file);
    FvKey key = Open(u"Services\\fvobexsvc");
    uint32_t type = 0;
    Bytes data;
    // If the comment ran on through its backslash, the Enabled line would be swallowed and this
    // query would find nothing.
    ASSERT_EQ(0, Query(key, u"Enabled", &type, &data));
    EXPECT_TRUE(BytesEqual(Dword(1), data.data(), data.size()));

    // What the host adds at start keeps the comment and the value below it.
    ASSERT_EQ(0, FvRegSetValue(key, u"Index", FvRegDword, Dword(0).data(), 4));
    FvRegCloseKey(key);
    EXPECT_EQ(file + "\"Index\"=dword:00000000\n", FileText(file_));
}

TEST_F(RegistryTest, ASaveKeepsEveryLineThatNoChangeTouches) {
    // The administrator's file, with its comments, spacing and a hex list
    // over two lines; "|" stands for the line end.
    const std::string file =
        "; the service host's registry|"
        "REGEDIT4|"
        "|"
        "[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]|"
        "\"Enabled\" = dword:1|"
        "\"Blob\"=hex:01,02,\\|"
        "  03|"
        "; next: a key of the site's own|"
        "|"
        "[HKEY_LOCAL_MACHINE\\Site]|"
        "@=\"default\"|";
    // After: Enabled rewritten where it stands, Encrypted after the key's
    // last line, a new key at the end.
    const std::string saved =
        "; the service host's registry|"
        "REGEDIT4|"
        "|"
        "[HKEY_LOCAL_MACHINE\\Services\\fvobexsvc]|"
        "\"Enabled\"=dword:00000000|"
        "\"Blob\"=hex:01,02,\\|"
        "  03|"
        "\"Encrypted\"=dword:00000001|"
        "; next: a key of the site's own|"
        "|"
        "[HKEY_LOCAL_MACHINE\\Site]|"
        "@=\"default\"|"
        "|"
        "[HKEY_LOCAL_MACHINE\\New]|"
        "\"v\"=\"x\"|";
    for (const std::string newline : {"\n", "\r\n"}) {
        SCOPED_TRACE(newline == "\n" ? "LF" : "CRLF");
        // Searching on from the same position is fine, since the inserted line end contains no
        // bar. The lines the store adds are checked too: they must use the line end the file
        // already has.
        auto withEnds = [&](std::string text) {
            for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at))
                text.replace(at, 1, newline);
            return text;
        };
        FileWrite(file_, withEnds(file));
        FvKey key = Open(u"Services\\fvobexsvc");
        // The old line has spaces and a short number, "Enabled" = dword:1. Only this touched line
        // takes on the store's own spelling.
        ASSERT_EQ(0, FvRegSetValue(key, u"Enabled", FvRegDword, Dword(0).data(), 4));
        ASSERT_EQ(0, FvRegSetValue(key, u"Encrypted", FvRegDword, Dword(1).data(), 4));
        FvRegCloseKey(key);
        // Key now refers to New, so the value set next lands in the section at the end of the
        // file, after a blank line.
        ASSERT_EQ(0, FvRegCreateKey(FvKeyLocalMachine, u"New", &key, nullptr));
        const Bytes x = Text(u"x");
        ASSERT_EQ(0, FvRegSetValue(key, u"v", FvRegString, x.data(), static_cast<uint32_t>(x.size())));
        FvRegCloseKey(key);
        EXPECT_EQ(withEnds(saved), FileText(file_));
    }
}

// How an administrator's edit reaches the file after the store was read.
struct DiskEditCase {
    const char* label;
    bool inPlace;  // written into the same file, its size and times kept
};

TEST_F(RegistryTest, ASaveKeepsWhatTheAdministratorEditedOnDiskSinceTheRead) {
    std::string edited = ServiceFile;
    // Both spellings are 30 characters long: 15 for the quoted name, 1, 6 and 8. The comment added
    // next is what makes the edited text longer.
    edited.replace(edited.find("\"Authenticated\"=dword:00000001"), 30, "\"Authenticated\"=dword:00000000");
    edited.replace(edited.find("[HKEY"), 0, "; off until the pairing works\n");
    const DiskEditCase cases[] = {{"a new file renamed over it", false}, {"the same file written in place", true}};
    for (const DiskEditCase& c : cases) {
        SCOPED_TRACE(c.label);
        FileWrite(file_, ServiceFile);
        FvKey key = Open(u"Services\\fvobexsvc");
        uint32_t type = 0;
        Bytes data;
        ASSERT_EQ(0, Query(key, u"Authenticated", &type, &data));

        if (c.inPlace) {
            // The same length, the times put back: neither size nor
            // modification time tells.
            std::string sameSize = edited;
            // The comment is 29 characters and its line end, 30 in all. Without it the text is as
            // long as ServiceFile again, which the next line verifies.
            sameSize.erase(sameSize.find("; off"), 30);
            ASSERT_EQ(strlen(ServiceFile), sameSize.size());
            struct stat before;
            ASSERT_EQ(0, stat(file_.c_str(), &before));
            {
                // Opening for both reading and writing keeps the file from being truncated or
                // replaced, so the inode stays and the equal length overwrites every byte.
                std::ofstream out(file_, std::ios::binary | std::ios::in | std::ios::out);
                out << sameSize;
            }
            const timespec times[2] = {before.st_atim, before.st_mtim};
            // Setting the times back does not restore the inode's change time, which the system
            // moves forward itself.
            ASSERT_EQ(0, utimensat(AT_FDCWD, file_.c_str(), times, 0));
        } else {
            FileWrite(file_, edited);
        }
        // The change to Enabled is applied to the text on disk now, not to the text read earlier;
        // otherwise the save would turn Authenticated back on.
        ASSERT_EQ(0, FvRegSetValue(key, u"Enabled", FvRegDword, Dword(0).data(), 4));
        FvRegCloseKey(key);
        const std::string text = FileText(file_);
        EXPECT_NE(std::string::npos, text.find("\"Authenticated\"=dword:00000000\n"));
        EXPECT_NE(std::string::npos, text.find("\"Enabled\"=dword:00000000\n"));
        // Only the longer edit contains the comment, so it is expected in the first case and must
        // be absent in the second.
        EXPECT_EQ(!c.inPlace, text.find("; off until the pairing works\n") != std::string::npos);
    }

    // A value the store holds already but the edit changed is written.
    FileWrite(file_, ServiceFile);
    FvKey same = Open(u"Services\\fvobexsvc");
    FileWrite(file_, edited);
    // The store read 1 for this value before the edit made it 0. Skipping the write because memory
    // already says 1 would lose the caller's request, so the comparison has to be with the disk.
    ASSERT_EQ(0, FvRegSetValue(same, u"Authenticated", FvRegDword, Dword(1).data(), 4));
    FvRegCloseKey(same);
    std::string expected = edited;
    expected.replace(expected.find("\"Authenticated\"=dword:00000000"), 30, "\"Authenticated\"=dword:00000001");
    EXPECT_EQ(expected, FileText(file_));

    // A key the edit removed takes no values: the save fails and leaves the
    // file as the administrator wrote it.
    FileWrite(file_, ServiceFile);
    FvKey key = Open(u"Services\\fvobexsvc");
    const std::string without = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Services\\other]\n";
    FileWrite(file_, without);
    EXPECT_EQ(FvErrorFileNotFound, FvRegSetValue(key, u"Enabled", FvRegDword, Dword(0).data(), 4));
    // Nothing stays pending after this refusal, unlike a save that failed because the folder was
    // gone. A later flush therefore succeeds and does not bring the key back.
    EXPECT_EQ(0, FvRegFlushKey(key));
    FvRegCloseKey(key);
    EXPECT_EQ(without, FileText(file_));
}

// For texts too large for a printed difference: the first line that differs.
::testing::AssertionResult SameText(const std::string& expected, const std::string& actual) {
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    if (at == expected.size() && at == actual.size())
        return ::testing::AssertionSuccess();
    // The search starts one character before the difference, so a difference at a line end still
    // finds the start of its own line. For "a\nbc" against "a\nbd" the difference is at 3, the
    // line end at 1, and the output starts at 2. Both texts agree up to there, so the position is
    // valid in both.
    const size_t line = expected.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
    return ::testing::AssertionFailure() << "from byte " << from << ": expected \"" << expected.substr(from, 80)
                                         << "\"\n  actual \"" << actual.substr(from, 80) << "\"";
}

std::string Repeated(const std::string& text, size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

TEST_F(RegistryTest, DeepPathsAndManyValuesAndKeysReadWhole) {
    // 512 levels, the deepest a file may go.
    const std::string deep = "k" + Repeated("\\k", 511);
    std::string file = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + deep + "]\n\"v\"=dword:00000007\n";
    // 100,000 values in one key and 10,000 keys beside each other.
    file += "[HKEY_LOCAL_MACHINE\\Many]\n";
    // Each value is the last digit of its name's number, padded to eight digits: v54321 holds
    // 00000001. The check below can then work out the expected value from the name alone.
    for (int i = 0; i < 100000; ++i)
        file += "\"v" + std::to_string(i) + "\"=dword:" + std::string(8 - std::to_string(i % 10).size(), '0') +
                std::to_string(i % 10) + "\n";
    for (int i = 0; i < 10000; ++i)
        file += "[HKEY_LOCAL_MACHINE\\Wide\\k" + std::to_string(i) + "]\n";
    FileWrite(file_, file);
    ASSERT_EQ("", FvRegistryProblem());

    std::u16string deepPath = u"k";
    for (int i = 0; i < 511; ++i)
        deepPath += u"\\k";
    FvKey key = Open(deepPath.c_str());
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(0, Query(key, u"v", &type, &data));
    EXPECT_TRUE(BytesEqual(Dword(7), data.data(), data.size()));
    FvRegCloseKey(key);

    key = Open(u"Many");
    // V99999 is in capitals on purpose: names must ignore case in a key of this size too.
    for (const char16_t* name : {u"v0", u"v54321", u"V99999"}) {
        ASSERT_EQ(0, Query(key, name, &type, &data));
        EXPECT_TRUE(BytesEqual(Dword(name[std::char_traits<char16_t>::length(name) - 1] - u'0'), data.data(), 4));
    }
    // A save writes the one changed line and keeps the rest.
    ASSERT_EQ(0, FvRegSetValue(key, u"v54321", FvRegDword, Dword(9).data(), 4));
    FvRegCloseKey(key);
    std::string expected = file;
    // The quotes around the name make the match exact, and the 23 characters are 8 + 1 + 6 + 8.
    expected.replace(expected.find("\"v54321\"=dword:00000001"), 23, "\"v54321\"=dword:00000009");
    EXPECT_TRUE(SameText(expected, FileText(file_)));

    key = Open(u"Wide");
    char16_t name[16];
    // Children are listed in file order, so index 4567 gives k4567. Sorted by name, k10 would come
    // before k2 and the indexes would not match.
    for (uint32_t index : {0u, 4567u, 9999u}) {
        uint32_t length = 16;
        ASSERT_EQ(0, FvRegEnumKey(key, index, name, &length));
        std::u16string expectedName = u"k";
        for (char c : std::to_string(index))
            expectedName += static_cast<char16_t>(c);
        EXPECT_EQ(expectedName, std::u16string(name));
    }
    uint32_t length = 16;
    EXPECT_EQ(FvErrorNoMoreItems, FvRegEnumKey(key, 10000, name, &length));
    FvRegCloseKey(key);
}

TEST_F(RegistryTest, WhatNoRealFileReachesIsRefusedAtItsLine) {
    // Each "00," takes three characters, so the digits alone pass the limit: 1048576 / 3 gives
    // 349525 groups, or 1048575 characters, and the final 00 makes 1048577.
    const std::string longHex = Repeated("00,", RegistryLineMax / 3) + "00";
    // In the last case each line in the file is short, but the limit applies to the joined line:
    // 116509 pieces of 9 characters make 1048581. The line named is the one where the value
    // starts.
    const BadFileCase cases[] = {
        // One level too deep, and the 40,000 levels of an 80 KB file.
        {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\k" + Repeated("\\k", 512) + "]\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\k" + Repeated("\\k", 39999) + "]\n\"v\"=dword:00000001\n", 2},
        // A line of over 1 MiB, alone or over continuation lines.
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=hex:" + longHex + "\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"v\"=hex:" + Repeated("00,00,00,\\\n", RegistryLineMax / 9 + 1) + "00\n", 3},
    };
    // Matched to the cases by position, so the two lists must be kept in the same order. These
    // limits have messages of their own instead of "cannot be read".
    const char* reasons[] = {"names a key more than 512 levels deep", "names a key more than 512 levels deep",
                             "is longer than 1048576 bytes", "is longer than 1048576 bytes"};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        FileWrite(file_, cases[i].text);
        EXPECT_EQ(file_ + ": line " + std::to_string(cases[i].line) + " " + reasons[i], FvRegistryProblem());
        FvKey key = 0;
        EXPECT_NE(0, FvRegCreateKey(FvKeyLocalMachine, u"a", &key, nullptr));
        EXPECT_TRUE(SameText(cases[i].text, FileText(file_)));
    }

    // The calls make no such file: a key one level too deep, a value whose
    // line would be too long. What fits is stored and reads back.
    unlink(file_.c_str());
    std::u16string tooDeep = u"k";
    for (int i = 0; i < 512; ++i)
        tooDeep += u"\\k";
    FvKey key = 0;
    // One k and 512 more make 513 levels. The call refuses what the parser would refuse, so the
    // store cannot write a file that it could not read again.
    EXPECT_EQ(FvErrorInvalidParameter, FvRegCreateKey(FvKeyLocalMachine, tooDeep.c_str(), &key, nullptr));
    ASSERT_EQ(0, FvRegCreateKey(FvKeyLocalMachine, u"a", &key, nullptr));
    // The limit applies to the line in the file, not to the data: 349525 bytes take 349525 * 3 - 1
    // = 1048574 characters, and the 8 of "v"=hex: bring that to 1048582, over 1048576.
    const Bytes tooLarge(RegistryLineMax / 3, 0xAB);
    EXPECT_EQ(FvErrorInvalidParameter, FvRegSetValue(key, u"v", 3, tooLarge.data(), static_cast<uint32_t>(tooLarge.size())));
    // Sixteen bytes fewer give 349509 * 3 - 1 + 8 = 1048534 characters, which fits with 42 to
    // spare.
    const Bytes large(RegistryLineMax / 3 - 16, 0xAB);
    ASSERT_EQ(0, FvRegSetValue(key, u"v", 3, large.data(), static_cast<uint32_t>(large.size())));
    FvRegCloseKey(key);
    FileWrite(file_, FileText(file_) + "\n");  // read back from the file alone
    key = Open(u"a");
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(0, Query(key, u"v", &type, &data));
    EXPECT_TRUE(BytesEqual(large, data.data(), data.size()));
    FvRegCloseKey(key);
}

}  // namespace
