// The server mounted as a file system with obexfs: a tree copied in and out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host_fixture.h"

namespace {

class Obexfs : public testing::Test {
protected:
    void SetUp() override {
        if (RunCommand("command -v obexfs && command -v fusermount").status != 0)
            GTEST_SKIP() << "obexfs or fusermount is not installed";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "FUSE is not available here (/dev/fuse)";
        // obexfs reaches a network peer only on the OBEX port, 650.
        if (geteuid() != 0)
            GTEST_SKIP() << "obexfs needs the server on port 650, which needs root";
        std::string why;
        if (!host.Start(&why, 650))
            GTEST_SKIP() << why;
        mount = host.work + "/mnt";
        RunCommand("mkdir -p '" + mount + "'");
        CommandResult mounted =
            RunCommand("timeout 20 obexfs -n 127.0.0.1 -- '" + mount + "'");
        if (mounted.status != 0)
            GTEST_SKIP() << "obexfs could not mount: " << mounted.output;
        this->mounted = true;
    }
    void TearDown() override {
        if (mounted)
            RunCommand("fusermount -u '" + mount + "'");
    }

    HostFixture host;
    std::string mount;
    bool mounted = false;
};

TEST_F(Obexfs, CopiesATreeInAndOut) {
    std::string tree = host.work + "/tree";
    RunCommand("mkdir -p '" + tree + "/sub/deeper'");
    WriteFile(tree + "/top.txt", "top");
    WriteFile(tree + "/sub/middle.bin", RandomBytes(70000, 7));
    // No empty file: obexfs sends a file only once something is written to it.
    WriteFile(tree + "/sub/deeper/last.txt", "z");

    CommandResult in = RunCommand("timeout 60 cp -r '" + tree + "' '" + mount + "/'");
    ASSERT_EQ(in.status, 0) << in.output;
    // obexfs sends a file after cp has closed it: wait for the last bytes.
    CommandResult same;
    for (int i = 0; i < 100; ++i) {
        same = RunCommand("diff -r '" + tree + "' '" + host.root + "/tree'");
        if (same.status == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(same.status, 0) << same.output;

    CommandResult out = RunCommand("timeout 60 cp -r '" + mount + "/tree' '" + host.work + "/back'");
    ASSERT_EQ(out.status, 0) << out.output;
    CommandResult back = RunCommand("diff -r '" + tree + "' '" + host.work + "/back'");
    EXPECT_EQ(back.status, 0) << back.output;
}

}  // namespace
