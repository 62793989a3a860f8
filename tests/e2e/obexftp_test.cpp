// A stock OBEX client against the installed server on loopback TCP.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host_fixture.h"

namespace {

// Drives the command-line client obexftp through listing, storing, fetching, deleting and changing
// folders, then checks both ends: what the client prints or leaves in host.work, and what lies in
// host.root on the server's side. Each test has its own HostFixture, started in SetUp and stopped
// by its destructor, so tests share no files.
class Obexftp : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so a machine without the
        // client reports a skip, not a failure.
        if (RunCommand("command -v obexftp").status != 0)
            GTEST_SKIP() << "obexftp is not installed";
        std::string why;
        if (!host.Start(&why))
            GTEST_SKIP() << why;
    }

    HostFixture host;
};

// Any stat failure gives false, not only a missing entry.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST_F(Obexftp, ListsTheRootAndAFolder) {
    WriteFile(host.root + "/readme.txt", "hello");
    mkdir((host.root + "/Docs").c_str(), 0755);
    WriteFile(host.root + "/Docs/a & b.txt", "x");

    CommandResult root = host.Obexftp("-l");
    ASSERT_TRUE(ObexftpSucceeded(root)) << root.output;
    EXPECT_NE(root.output.find("<file name=\"readme.txt\" size=\"5\""), std::string::npos) << root.output;
    EXPECT_NE(root.output.find("<folder name=\"Docs\""), std::string::npos) << root.output;
    // The root must not offer a way up; the listing of Docs below must.
    EXPECT_EQ(root.output.find("<parent-folder/>"), std::string::npos) << root.output;

    CommandResult docs = host.Obexftp("-c Docs -l");
    ASSERT_TRUE(ObexftpSucceeded(docs)) << docs.output;
    EXPECT_NE(docs.output.find("<parent-folder/>"), std::string::npos) << docs.output;
    // The listing is XML, so the & in the name has to arrive escaped.
    EXPECT_NE(docs.output.find("name=\"a &amp; b.txt\" size=\"1\""), std::string::npos) << docs.output;
}

// Files go in and come back unchanged, from empty to several packets' worth.
TEST_F(Obexftp, PutsAndGetsFilesOfEverySize) {
    const struct {
        const char* name;
        size_t size;
    } files[] = {{"empty.bin", 0}, {"one.bin", 1}, {"page.bin", 16378}, {"large.bin", 5 * 1024 * 1024 + 7}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // The size doubles as the seed, which makes the content repeatable and different for each
        // file.
        std::string bytes = RandomBytes(file.size, static_cast<unsigned>(file.size));
        WriteFile(host.work + "/" + file.name, bytes);

        CommandResult put = host.Obexftp(std::string("-p ") + file.name);
        ASSERT_TRUE(ObexftpSucceeded(put)) << put.output;
        ASSERT_TRUE(Exists(host.root + "/" + file.name));
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(ReadFile(host.root + "/" + file.name) == bytes) << "stored file differs";

        // Without this, a get that wrote nothing would still find the original file and pass.
        ASSERT_EQ(std::remove((host.work + "/" + file.name).c_str()), 0);
        CommandResult get = host.Obexftp(std::string("-g ") + file.name);
        ASSERT_TRUE(ObexftpSucceeded(get)) << get.output;
        EXPECT_TRUE(ReadFile(host.work + "/" + file.name) == bytes) << "fetched file differs";
    }
}

TEST_F(Obexftp, CreatesEntersAndDeletes) {
    WriteFile(host.work + "/note.txt", "note");
    // -C creates the folder and enters it, so the put lands in New; -c below only enters.
    CommandResult made = host.Obexftp("-C New -p note.txt");
    ASSERT_TRUE(ObexftpSucceeded(made)) << made.output;
    EXPECT_EQ(ReadFile(host.root + "/New/note.txt"), "note");

    CommandResult removedFile = host.Obexftp("-c New -k note.txt");
    ASSERT_TRUE(ObexftpSucceeded(removedFile)) << removedFile.output;
    EXPECT_FALSE(Exists(host.root + "/New/note.txt"));

    // New is empty by now, its one file having just been deleted.
    CommandResult removedFolder = host.Obexftp("-k New");
    ASSERT_TRUE(ObexftpSucceeded(removedFolder)) << removedFolder.output;
    EXPECT_FALSE(Exists(host.root + "/New"));
}

TEST_F(Obexftp, MissingFileFailsAndLeavesNothingBehind) {
    CommandResult get = host.Obexftp("-g absent.txt");
    EXPECT_NE(get.output.find("failed"), std::string::npos) << get.output;
    // An empty local file is tolerated; only one with content fails.
    EXPECT_FALSE(Exists(host.work + "/absent.txt") && !ReadFile(host.work + "/absent.txt").empty());
}

TEST_F(Obexftp, CannotLeaveTheServedFolder) {
    std::string outside = host.root + "/../outside.txt";
    WriteFile(outside, "secret");
    for (const char* name : {"../outside.txt", "..\\outside.txt", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        // The result is ignored, as only the files left behind count. The single quotes keep the
        // shell from consuming the backslashes.
        host.Obexftp(std::string("-g '") + name + "'");
        EXPECT_FALSE(Exists(host.work + "/outside.txt"));
        EXPECT_FALSE(Exists(host.work + "/passwd"));
    }
    WriteFile(host.work + "/evil.txt", "x");
    host.Obexftp("-c .. -p evil.txt");
    EXPECT_FALSE(Exists(host.root + "/../evil.txt"));
    EXPECT_EQ(ReadFile(outside), "secret");
}

}  // namespace
